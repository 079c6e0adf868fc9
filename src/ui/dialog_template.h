#pragma once
// A dialog described as a table of controls, each with a numeric id, a kind,
// a caption, a rectangle in dialog units and an initial style.
#include <span>

namespace dactyl::ui {

enum class ControlKind {
    GroupBox,
    Label,  // static text
    Button, // push button
    CheckBox,
    ComboBox, // drop-down list
    Edit,     // single- or multi-line edit box
    HexEdit,  // CJ_EditEx: hexadecimal digits only
    Picture,  // bitmap area
    Icon,     // 16 x 16 icon
    ListView, // report-style list with one header row
    HLine,    // etched horizontal line
    VLine,    // etched vertical line
};

// Initial style bits; combine with |.
enum ControlStyle : unsigned {
    Visible = 0,
    Hidden = 1u << 0,
    Disabled = 1u << 1,
    ReadOnly = 1u << 2,
    DigitsOnly = 1u << 3,
    UpperCase = 1u << 4,
    MultiLine = 1u << 5,
    NoBorder = 1u << 6,      // edit boxes drawn like text
    DefaultButton = 1u << 7, // the button Enter would press in a plain dialog
};

// Controls that are never addressed (unnamed frames, plain labels) use this id.
inline constexpr int kStaticId = -1;

struct ControlEntry {
    int id;
    ControlKind kind;
    const char* caption; // UTF-8; for combo boxes the items, separated by '\n'
    int x, y, w, h;      // dialog units; a combo box's h is its drop-down height
    unsigned style = Visible;
    const char* accessibleName = nullptr; // for inputs whose label is not just before them
};

struct DialogLayout {
    const char* title;
    int width, height; // dialog units
    const char* fontFamily;
    int fontPointSize;
    std::span<const ControlEntry> controls;
};

} // namespace dactyl::ui
