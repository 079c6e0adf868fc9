#include "app/main_window_template.h"

namespace dactyl::app {

namespace {

using ui::ControlKind;
using ui::kStaticId;
using K = ControlKind;
constexpr unsigned kHidden = ui::Hidden;
constexpr unsigned kDisabled = ui::Disabled;

// Order matters twice: a label names the input right after it, and controls
// later in the table lie above earlier ones.
const ui::ControlEntry kMainControls[] = {
    // Picture
    {kStaticId, K::GroupBox, "", 7, 4, 171, 179},
    {1000, K::Picture, "", 18, 13, 140, 144, ui::Visible, "图像"},

    // Hardware information
    {1001, K::GroupBox, "硬件信息", 7, 187, 171, 71},
    {1008, K::Edit, "欢迎使用Ridizeza Fingerprint 测试程序。\r\n请先打开设备...", 13, 197, 160, 57,
     ui::MultiLine | ui::ReadOnly | ui::NoBorder, "硬件信息"},

    // Open device
    {1002, K::GroupBox, "打开设备", 7, 261, 171, 50},
    {1075, K::Label, "传感器类型", 12, 271, 40, 8},
    {1076, K::ComboBox, "", 54, 269, 120, 100},
    {kStaticId, K::Label, "Language", 12, 285, 40, 8},
    {1056, K::ComboBox, "中文\nEnglish", 54, 283, 48, 60},
    {1, K::Button, "打开设备", 108, 282, 66, 14, ui::DefaultButton},
    {kStaticId, K::HLine, "", 12, 297, 162, 1},
    {1009, K::Label, ">正在与 ? 通讯...", 12, 299, 162, 8},

    // Device configuration
    {1063, K::GroupBox, "设备配置", 7, 313, 171, 39},
    {1064, K::Label, "波特率设置", 12, 323, 50, 8},
    {1067, K::ComboBox, "9600\n19200\n38400\n57600\n115200", 12, 334, 50, 80, kDisabled},
    {1065, K::Label, "数据包大小", 68, 323, 50, 8},
    {1068, K::ComboBox, "32\n64\n128\n256", 68, 334, 50, 80, kDisabled},
    {1066, K::Label, "分数等级", 124, 323, 50, 8},
    {1069, K::ComboBox, "1\n2\n3\n4\n5", 124, 334, 50, 80, kDisabled},

    // Bottom edge of the collapsed window
    {1099, K::HLine, "", 7, 360, 417, 1, ui::Visible, "—"},

    // Special device operations (reached by expanding)
    {kStaticId, K::GroupBox, "设备操作特殊功能区", 7, 365, 171, 80},
    {1053, K::Label, "打开设备列表:", 12, 377, 52, 8},
    {1036, K::ComboBox, "", 66, 375, 106, 80},
    {1048, K::Label, "设备地址: ", 12, 392, 41, 8},
    {1044, K::HexEdit, "FFFFFFFF", 53, 390, 38, 12},
    {1047, K::Label, "设备密码: ", 94, 392, 38, 8},
    {1043, K::HexEdit, "", 132, 390, 40, 12},
    {1045, K::Label, "设备类型: ", 12, 408, 41, 8},
    {1040, K::ComboBox, "USB\nCOM\nUDisk\nIS917", 53, 406, 38, 60},
    {1055, K::Label, "设备ID:", 94, 408, 38, 8},
    {1042, K::ComboBox, "0\n1\n2\n3\n4\n5", 132, 406, 40, 80},
    {1101, K::CheckBox, "打开指定类型设备", 12, 424, 120, 10},
    {1058, K::Button, "关闭所有设备", 11, 447, 54, 17},

    // Information
    {1003, K::GroupBox, "信息显示", 184, 4, 240, 70},
    {1010, K::Label, "Info", 190, 15, 226, 38},
    {1098, K::Button, "灯带控制", 190, 55, 55, 14, kHidden},
    {1057, K::Button, "关闭设备", 247, 55, 55, 14},
    {2001, K::Button, "取消操作", 304, 55, 55, 14, kDisabled},
    {2, K::Button, "退出程序", 361, 55, 55, 14},

    // Image management
    {1004, K::GroupBox, "图像管理", 184, 76, 240, 30},
    {2002, K::Button, "获取图像", 190, 87, 55, 14},
    {2003, K::Button, "连续获取图像", 247, 87, 55, 14},
    {2004, K::Button, "保存图像", 304, 87, 55, 14},
    {2005, K::Button, "下载图像", 361, 87, 55, 14},

    // Fingerprint processing
    {1005, K::GroupBox, "指纹处理", 184, 110, 240, 184},
    {1050, K::Label, "指纹库: ", 190, 121, 70, 8},
    {1038, K::ListView, "FingerID", 190, 131, 70, 157},
    {1051, K::Label, "指纹处理: ", 266, 121, 150, 8},
    {2006, K::Button, "录入指纹", 266, 132, 72, 14},
    {1086, K::Button, "图库录入", 266, 132, 72, 14, kHidden},
    {2007, K::Button, "连续录入", 344, 132, 72, 14},
    {1037, K::CheckBox, "显示图像", 266, 150, 72, 10},
    {1059, K::CheckBox, "保持覆盖", 344, 150, 72, 10},
    {2008, K::Button, "单一比对", 266, 164, 72, 14},
    {2012, K::Button, "单一删除", 344, 164, 72, 14},
    {2009, K::Button, "搜索", 266, 181, 72, 14},
    {2029, K::Button, "图库搜索", 266, 181, 72, 14, kHidden},
    {2010, K::Button, "连续搜索", 344, 181, 72, 14},
    {2013, K::Button, "清空指纹库", 266, 198, 72, 14},
    {1084, K::Button, "图片制作为模版", 344, 198, 72, 14, kHidden},
    {1154, K::Label, "加密等级:", 266, 217, 36, 8},
    {1070, K::ComboBox,
     "0-Default\n1-None\n2-SM4_ECB\n3-AES128_ECB\n4-3DES_ECB\n20-RSA1024\n21-ECC256\nx-Unknow", 302,
     215, 36, 100},
    {1155, K::Button, "RestSetting", 344, 215, 72, 14},
    {1156, K::Button, "LockKeyt", 344, 215, 72, 14, kHidden},
    {1080, K::CheckBox, "认假测试", 266, 233, 72, 10},
    {1083, K::CheckBox, "拒真测试", 344, 233, 72, 10},
    {1081, K::Label, "", 266, 245, 150, 30, ui::Visible, "搜索计数"},
    {2011, K::Button, "开启扩展功能", 266, 277, 72, 14, kHidden},
    {1095, K::Button, "跑库参数设置", 266, 277, 72, 14, kHidden},
    {1085, K::Button, "图片搜索", 344, 277, 72, 14, kHidden},

    // Auxiliary functions
    {1006, K::GroupBox, "辅助功能区", 184, 299, 240, 52},
    {2014, K::Button, "读记事本", 190, 310, 55, 14},
    {2015, K::Button, "写记事本", 247, 310, 55, 14},
    {1152, K::Button, "休眠", 304, 310, 55, 14},
    {2016, K::Button, "@ 获取随机数", 304, 310, 55, 14, kHidden},
    {2017, K::Button, "采集指纹库", 361, 310, 55, 14},
    {2018, K::Button, "读有效模板数", 190, 331, 55, 14},
    {2024, K::Button, "下载指纹库", 247, 331, 55, 14},
    {2025, K::Button, "上传指纹库", 304, 331, 55, 14},
    {2028, K::Button, "@ 图像转换", 304, 331, 55, 14, kHidden},
    {2026, K::Button, "上传指定模版", 361, 331, 55, 14},
    {2027, K::Button, "@ 下载图像", 361, 331, 55, 14, kHidden},

    // Image processing demonstration (reached by expanding)
    {1007, K::GroupBox, "图像处理演示(注: 此功能需要下位机支持 0x1C 指令)", 184, 365, 240, 51},
    {1049, K::Label, "演示图像:", 190, 378, 36, 8},
    {1039, K::Edit, "", 228, 376, 168, 12, ui::ReadOnly},
    {2019, K::Button, "...", 398, 376, 18, 12},
    {2020, K::Button, "原始图像", 190, 395, 55, 14},
    {2021, K::Button, "二值图", 247, 395, 55, 14},
    {2022, K::Button, "细化图", 304, 395, 55, 14},
    {2023, K::Button, "特征点细化图", 361, 395, 55, 14},
    {1077, K::Label,
     "Dactyl — 指纹模块演示与测试工具\r\nA demonstration and test tool for fingerprint modules",
     188, 420, 230, 25},
    {1100, K::Button, "隐藏", 374, 448, 50, 14},

    // Right edge of the collapsed window
    {1103, K::VLine, "", 431, 10, 1, 456, ui::Visible, "|"},

    // Custom command panel (reached by expanding)
    {kStaticId, K::GroupBox, "自定义指令发送区", 431, 4, 278, 154},
    {kStaticId, K::Label, "完整发送包(Hex)", 460, 14, 100, 8},
    {kStaticId, K::Label, "发送", 621, 14, 20, 8},
    {kStaticId, K::Label, "注释", 641, 14, 40, 8},
    // row 1: status icon, check, command, send button, comment
    {1133, K::Icon, "", 436, 25, 10, 10, ui::Visible, "状态 1"},
    {1113, K::CheckBox, "", 448, 25, 10, 10, ui::Visible, "Row 1"},
    {1104, K::Edit, "", 460, 24, 160, 12, ui::UpperCase, "完整发送包(Hex) 1"},
    {1122, K::Button, "1", 621, 24, 18, 12},
    {1143, K::Edit, "", 641, 24, 63, 12, ui::Visible, "注释 1"},
    // row 2: status icon, check, command, send button, comment
    {1134, K::Icon, "", 436, 38, 10, 10, ui::Visible, "状态 2"},
    {1114, K::CheckBox, "", 448, 38, 10, 10, ui::Visible, "Row 2"},
    {1105, K::Edit, "", 460, 37, 160, 12, ui::UpperCase, "完整发送包(Hex) 2"},
    {1123, K::Button, "2", 621, 37, 18, 12},
    {1144, K::Edit, "", 641, 37, 63, 12, ui::Visible, "注释 2"},
    // row 3: status icon, check, command, send button, comment
    {1135, K::Icon, "", 436, 51, 10, 10, ui::Visible, "状态 3"},
    {1115, K::CheckBox, "", 448, 51, 10, 10, ui::Visible, "Row 3"},
    {1106, K::Edit, "", 460, 50, 160, 12, ui::UpperCase, "完整发送包(Hex) 3"},
    {1124, K::Button, "3", 621, 50, 18, 12},
    {1145, K::Edit, "", 641, 50, 63, 12, ui::Visible, "注释 3"},
    // row 4: status icon, check, command, send button, comment
    {1136, K::Icon, "", 436, 64, 10, 10, ui::Visible, "状态 4"},
    {1116, K::CheckBox, "", 448, 64, 10, 10, ui::Visible, "Row 4"},
    {1107, K::Edit, "", 460, 63, 160, 12, ui::UpperCase, "完整发送包(Hex) 4"},
    {1125, K::Button, "4", 621, 63, 18, 12},
    {1146, K::Edit, "", 641, 63, 63, 12, ui::Visible, "注释 4"},
    // row 5: status icon, check, command, send button, comment
    {1137, K::Icon, "", 436, 77, 10, 10, ui::Visible, "状态 5"},
    {1117, K::CheckBox, "", 448, 77, 10, 10, ui::Visible, "Row 5"},
    {1108, K::Edit, "", 460, 76, 160, 12, ui::UpperCase, "完整发送包(Hex) 5"},
    {1126, K::Button, "5", 621, 76, 18, 12},
    {1147, K::Edit, "", 641, 76, 63, 12, ui::Visible, "注释 5"},
    // row 6: status icon, check, command, send button, comment
    {1138, K::Icon, "", 436, 90, 10, 10, ui::Visible, "状态 6"},
    {1118, K::CheckBox, "", 448, 90, 10, 10, ui::Visible, "Row 6"},
    {1109, K::Edit, "", 460, 89, 160, 12, ui::UpperCase, "完整发送包(Hex) 6"},
    {1127, K::Button, "6", 621, 89, 18, 12},
    {1148, K::Edit, "", 641, 89, 63, 12, ui::Visible, "注释 6"},
    // row 7: status icon, check, command, send button, comment
    {1139, K::Icon, "", 436, 103, 10, 10, ui::Visible, "状态 7"},
    {1119, K::CheckBox, "", 448, 103, 10, 10, ui::Visible, "Row 7"},
    {1110, K::Edit, "", 460, 102, 160, 12, ui::UpperCase, "完整发送包(Hex) 7"},
    {1128, K::Button, "7", 621, 102, 18, 12},
    {1149, K::Edit, "", 641, 102, 63, 12, ui::Visible, "注释 7"},
    // row 8: status icon, check, command, send button, comment
    {1140, K::Icon, "", 436, 116, 10, 10, ui::Visible, "状态 8"},
    {1120, K::CheckBox, "", 448, 116, 10, 10, ui::Visible, "Row 8"},
    {1111, K::Edit, "", 460, 115, 160, 12, ui::UpperCase, "完整发送包(Hex) 8"},
    {1129, K::Button, "8", 621, 115, 18, 12},
    {1150, K::Edit, "", 641, 115, 63, 12, ui::Visible, "注释 8"},
    // row 9: status icon, check, command, send button, comment
    {1141, K::Icon, "", 436, 129, 10, 10, ui::Visible, "状态 9"},
    {1121, K::CheckBox, "", 448, 129, 10, 10, ui::Visible, "Row 9"},
    {1112, K::Edit, "", 460, 128, 160, 12, ui::UpperCase, "完整发送包(Hex) 9"},
    {1130, K::Button, "9", 621, 128, 18, 12},
    {1151, K::Edit, "", 641, 128, 63, 12, ui::Visible, "注释 9"},
    {1131, K::CheckBox, "自动循环发送;           间隔:", 436, 143, 104, 10},
    {1132, K::Edit, "1000", 541, 142, 36, 12, ui::DigitsOnly, "间隔"},
    {kStaticId, K::Label, "ms", 579, 144, 14, 8},
    {1142, K::CheckBox, "RECV", 606, 143, 36, 10},
    {1153, K::CheckBox, "S", 648, 143, 24, 10},

    // Extended functions (empty)
    {kStaticId, K::GroupBox, "扩展功能区", 431, 162, 278, 131},
    {1102, K::Button, "隐藏", 658, 341, 50, 14},
};

const ui::DialogLayout kMainWindow = {
    "RidiZeza Demo v3.0.6.5", 715, 472, "Arial", 9, kMainControls};

const ui::ControlEntry kAboutControls[] = {
    {kStaticId, K::Icon, "", 11, 17, 20, 20},
    {kStaticId, K::Label, "Dactyl 1.0 版", 40, 10, 119, 8},
    {kStaticId, K::Label, "指纹模块演示与测试工具 / Fingerprint module demo and test tool", 40, 25,
     119, 20},
    {1, K::Button, "确定", 178, 7, 50, 14, ui::DefaultButton},
};

const ui::DialogLayout kAboutBox = {"关于 Dactyl", 235, 55, "Arial", 9, kAboutControls};

} // namespace

const ui::DialogLayout& MainWindowTemplate() {
    return kMainWindow;
}
const ui::DialogLayout& AboutBoxTemplate() {
    return kAboutBox;
}

} // namespace dactyl::app
