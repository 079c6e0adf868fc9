// The window menu's items for a newcomer: the hidden areas and the hidden keys.
#include "app/main_window.h"

#include "ui/prompts.h"

#include <QAction>
#include <QMenu>

namespace dactyl::app {

namespace {

// One help line: the key combination plus its Chinese and English descriptions.
struct KeyHelp {
    const char* keys;
    const char* chinese;
    const char* english;
};

// What each hidden key does, in the order of the key table.
constexpr KeyHelp kHiddenKeys[] = {
    {"Ctrl + 1", "打开/关闭 设备打开状态标志", "Device-open flag on/off"},
    {"Ctrl + 2", "打开/关闭 ToolTip提示条", "Tooltips on/off"},
    {"Ctrl + 3", "读取连接的USB设备数", "Number of attached USB devices"},
    {"Ctrl + 4", "读取连接的UDisk设备数", "Number of attached UDisk devices"},
    {"Ctrl + 5", "开启/关闭 连续搜索10次计数", "Count of ten continuous searches on/off"},
    {"Ctrl + 6", "显示/隐藏 特殊功能按钮", "Show/hide the special function buttons"},
    {"Ctrl + 7", "初始化配置文件 info.ini", "Reset info.ini to its defaults"},
    {"Ctrl + 8", "图像正反矫正", "Image flip correction on/off"},
    {"Ctrl + 9", "开启/关闭 连续获取图像计数", "Continuous capture count on/off"},
    {"Ctrl + W", "设置临时图像路径", "Temporary image folder: program folder or drive C"},
    {"Ctrl + R", "开启/关闭 日志记录功能", "Log file on/off"},
    {"Ctrl + F", "开启/关闭 显示特征点细化图功能", "Thinned image with minutiae on/off"},
    {"I", "显示图像测试", "Show the temporary image again"},
    {"Ctrl + Alt + 1", "显示当前传感器配置信息", "Current sensor configuration"},
    {"Ctrl + Alt + 2", "开启/关闭 指纹搜索时检测拿开手指动作",
     "Check that the finger is lifted between searches on/off"},
    {"Ctrl + Alt + 3", "开启/关闭 指纹连续搜索时保存模板特征动作",
     "Keep the templates of continuous searches on/off"},
    {"Ctrl + Alt + 4", "开启/关闭 打印界面(printf)", "Diagnostic console on/off"},
    {"Ctrl + Alt + 5", "开启/关闭 一体化自动录入/搜索", "Module-driven enroll and search on/off"},
    {"Ctrl + Alt + 6", "开启/关闭 简化打开操作", "Open devices without reading the module on/off"},
    {"Ctrl + Alt + 7", "开启/关闭设置加密等级接口", "Security level setting on/off"},
    {"Ctrl + Alt + V", "显示特殊功能区", "Show the bottom area"},
    {"Ctrl + Alt + P", "开启/关闭 一键式图库跑库测试功能",
     "One-key gallery enroll and search on/off"},
};

// Chooses by the interface language at the time of the call; the literals are UTF-8, hence
// fromUtf8.
QString text(const char* chinese, const char* english) {
    return QString::fromUtf8(IsChineseInterface() ? chinese : english);
}

} // namespace

// One line per kHiddenKeys entry after a heading, e.g. "Ctrl + 1 : Device-open flag on/off" in
// English; the key names are plain ASCII, read with fromLatin1.
QString HiddenKeysHelp() {
    QString help = text("隐藏快捷键:\n\n", "Hidden keys:\n\n");
    for (const KeyHelp& key : kHiddenKeys)
        help += QStringLiteral("%1 : %2\n")
                    .arg(QString::fromLatin1(key.keys), text(key.chinese, key.english));
    return help;
}

void AddWindowMenuItems(CDactylDlg& window) {
    QMenu* menu = window.contextMenu();
    // Above the separator and About.
    QAction* before = menu->actions().value(0);
    // Parented to the menu, so the menu deletes the three actions.
    auto* bottom = new QAction(menu);
    auto* right = new QAction(menu);
    auto* help = new QAction(menu);
    // On an empty menu value(0) gives null, and Qt then appends the actions at the end.
    menu->insertActions(before, {bottom, right, help});
    // Toggles: a collapsed bottom area is expanded, any other is collapsed; the window as
    // connection context drops the link when the window goes away.
    QObject::connect(bottom, &QAction::triggered, &window, [&window] {
        if (window.isCollapsedBottom())
            window.ExpandBottom();
        else
            window.CollapseBottom();
    });
    QObject::connect(right, &QAction::triggered, &window, [&window] {
        if (window.isCollapsedRight())
            window.ExpandRight();
        else
            window.CollapseRight();
    });
    // Builds the help text at click time, so it is in the language current then.
    QObject::connect(help, &QAction::triggered, &window, [] {
        ui::prompts().message(HiddenKeysHelp(), ui::MessageButtons::Ok, text("帮助", "Help"));
    });
    // The texts follow the language and the layout each time the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, &window, [&window, bottom, right, help] {
        // The actions have no text until the first aboutToShow; each opening reads the layout
        // again, so after the bottom area is collapsed the item reads "Show bottom area".
        bottom->setText(window.isCollapsedBottom() ? text("显示下方区域(&B)", "Show &bottom area")
                                                   : text("隐藏下方区域(&B)", "Hide &bottom area"));
        right->setText(window.isCollapsedRight() ? text("显示右侧区域(&R)", "Show &right area")
                                                 : text("隐藏右侧区域(&R)", "Hide &right area"));
        help->setText(text("帮助: 隐藏快捷键(&H)...", "&Help: hidden keys..."));
    });
}

} // namespace dactyl::app
