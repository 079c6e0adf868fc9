#include "app/captions.h"

#include "app/ui_language.h"

namespace dactyl::app {

namespace {

const Caption kCaptions[] = {
    {kWindowTitleId, "RidiZeza芯片测试程序 v3.0.6.5", "RidiZeza Demo v3.0.6.5"},
    {1001, "硬件信息", "Hardware information"},
    {1002, "打开设备", "Open device"},
    {1003, "信息显示", "Information"},
    {1004, "图像管理", "Image Manage"},
    {1005, "指纹处理", "Finger Manage"},
    {1006, "辅助功能区", "Assistant function"},
    {1007, "图像处理演示", "Deal with image"},
    {1063, "设备配置", "Device Manage"},
    {1045, "设备类型: ", "Device Type:"},
    {1047, "设备密码: ", "DevicePwd: "},
    {1048, "设备地址: ", "DeviceAddr: "},
    {1050, "指纹库: ", "Finger Info: "},
    {1051, "指纹处理: ", "Finger manage: "},
    {1049, "演示图像: ", "ImagePath: "},
    {1053, "打开设备列表: ", "Opened Devide: "},
    {1055, "设备ID: ", "DeviceID: "},
    {1064, "波特率设置", "Baudrate"},
    {1065, "数据包大小", "Package Size"},
    {1066, "分数等级", "Score Level"},
    {1075, "传感器类型", "SensorType"},
    {1037, "显示图像", "Show Image"},
    {1059, "保持覆盖", "ReplaceMB"},
    {1057, "关闭设备", "Close Device"},
    {1058, "关闭所有设备", "Close All Device"},
    {1, "打开设备", "Open Device"},
    {2, "退出程序", "Exit demo"},
    {2001, "取消操作", "Cancel operate"},
    {2002, "获取图像", "Capture"},
    {2003, "连续获取图像", "Con Capture"},
    {2004, "保存图像", "Save Image"},
    {2005, "下载图像", "Load Image"},
    {2006, "录入指纹", "Enroll"},
    {2007, "连续录入", "Con Enroll"},
    {2008, "单一比对", "Match"},
    {2009, "搜索", "Search"},
    {2010, "连续搜索", "Con Search"},
    {2012, "单一删除", "Delete One"},
    {2013, "清空指纹库", "Empty"},
    {2014, "读记事本", "Read Notepad"},
    {2015, "写记事本", "WriteNotepad"},
    {2016, "@ 获取随机数", "@ Random"},
    {2017, "采集指纹库", "CaptureImgDB"},
    {2018, "读有效模板数", "TemplateNum"},
    {2020, "原始图像", "Source"},
    {2021, "二值图", "Bin Image"},
    {2022, "细化图", "Thin Image"},
    {2023, "特征点细化图", "Template Image"},
    {2024, "下载指纹库", "DownFingerDB"},
    {2025, "上传指纹库", "UpFingerDB"},
    {2026, "上传指定模版", "UpOneFinger"},
    {2027, "@ 下载图像", "@ DownImage"},
    {2028, "@ 图像转换", "@ ImageChange"},
    {1086, "图库录入", "Gallery_Enroll"},
    {2029, "图库搜索", "Gallery_Search"},
    {1152, "休眠", "Sleep"},
    {1154, "加密等级", "SecureLv"},
    {1010, "Info", "Info"},
};

const LanguageTexts kChinese = {
    "RidiZeza芯片测试程序 v3.0.6.5",
    "欢迎使用Ridizeza Fingerprint 测试程序。\r\n请先打开设备...",
    "欢迎使用%1 测试程序。\r\n请先打开设备...",
    ">正在与 ? 通讯...",
    ">正在与 %1 通讯",
};

const LanguageTexts kEnglish = {
    "RidiZeza Demo v3.0.6.5",
    "Welcome to use Ridizeza Fingerprint demo.\r\nPlease open device first...",
    "Welcome to use %1 demo.\r\nPlease open device first...",
    ">Connecting to ?...",
    ">Connectint to %1",
};

const Tooltip kTooltips[] = {
    {1, "打开设备"},
    {2002, "获取一枚指纹图像"},
    {2003, "连续获取指纹图像"},
    {2004, "保存当前的指纹图像到PC"},
    {2005, "从PC选择一枚指纹图像，下载到下位机"},
    {2006, "录入一枚指纹模版到flash指纹库"},
    {2007, "连续录入指纹模版到flash指纹库"},
    {1037, "是否显示指纹图像"},
    {1059, "在录入时，是否自动覆盖原有的序号而不提示"},
    {2008, "选中指纹库的一个序号，进行单一比对"},
    {2009, "获取一枚指纹，然后在flash指纹库中搜索"},
    {2010, "进行连续搜索操作，按‘取消操作’结束"},
    {2012, "从flash指纹库中删除选中的指纹模版号"},
    {2013, "删除flash数据库中的所有指纹模版"},
    {2014, "打开读记事本窗口"},
    {2015, "打开写记事本窗口"},
    {2016, "获取一组随机数"},
    {2017, "打开采集指纹库窗口"},
    {2018, "读取flash数据库的指纹模版数"},
    {2024, "从PC下载指纹模版到flash数据库。\r\n注：.mb为模版库文件 .dat为单枚指纹特征"},
    {2025, "从flash数据库上传指纹模版库到PC"},
    {2026, "从flash数据库上传指定序号的指纹模版到PC"},
    {2027,
     "@ 下载图像（256*288）\r\n流程：从PC获取指纹图像->下载图像到设备->生成特征->存储特征到flash"
     "指纹模版库"},
    {2028, "@ 图像转换\r\nURU图像转换为FPC的图像格式,225X313-->256X288"},
    {1076, "传感器类型:\r\n  0、Normal Secsor (通用类型 BufID：1，2 512) 2次手指\r\n  1、AES1711 "
           "(按4次手指 BufID：1，2，3，4 1024)\r\n  2、TYPE1 (GC0307 0x29命令)\r\n  3、TYPE2 "
           "(AES1711 3次：需3~6次手指 1024)"},
    {1084, "选择1~n幅指纹图片制作为一个指纹模版."},
    {1085, "选择一张图片作为输入指纹进行搜索."},
    {1008,
     "{注册逻辑}\r\n  0-默认状态，无逻辑.\r\n  1-要求录入的手指之间无关联.\r\n  "
     "2-要求录入的手指之间有关联.\r\n\r\n{图像模式}\r\n  0-原始图.\r\n  1-预处理图(默认状态)."},
};

} // namespace

std::span<const Caption> CaptionTable() {
    return kCaptions;
}

const LanguageTexts& TextsFor(int uiLanguage) {
    return uiLanguage == kChineseLanguage ? kChinese : kEnglish;
}

std::span<const Tooltip> TooltipTable() {
    return kTooltips;
}

} // namespace dactyl::app
