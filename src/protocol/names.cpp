#include "protocol/names.h"

#include "protocol/protocol.h"

namespace dactyl::protocol {
namespace {

struct Name {
    std::uint8_t code;
    const char* chinese;
    const char* english;
};

constexpr Name kInstructions[] = {
    {ins::GetImage, "录入图像", "get image"},
    {ins::GenChar, "生成特征", "generate character"},
    {ins::Match, "精确比对", "match"},
    {ins::Search, "搜索指纹", "search"},
    {ins::RegModel, "合并特征", "merge characters"},
    {ins::StoreChar, "储存模板", "store"},
    {ins::LoadChar, "读出模板", "load"},
    {ins::UpChar, "上传特征", "upload character"},
    {ins::DownChar, "下载特征", "download character"},
    {ins::UpImage, "上传图像", "upload image"},
    {ins::DownImage, "下载图像", "download image"},
    {ins::DeleteChar, "删除模板", "delete"},
    {ins::Empty, "清空指纹库", "empty library"},
    {ins::WriteReg, "写系统寄存器", "write register"},
    {ins::ReadSysPara, "读系统参数", "read system parameters"},
    {ins::SetPwd, "设置口令", "set password"},
    {ins::VfyPwd, "验证口令", "verify password"},
    {ins::GetRandom, "采样随机数", "random number"},
    {ins::SetAddr, "设置地址", "set address"},
    {ins::ReadInfPage, "读信息页", "read information page"},
    {ins::WriteNotepad, "写记事本", "write notepad"},
    {ins::ReadNotepad, "读记事本", "read notepad"},
    {ins::HighSpeedSearch, "高速搜索", "high-speed search"},
    {ins::GenBinImage, "生成处理图像", "generate processed image"},
    {ins::TemplateNum, "读模板个数", "number of templates"},
    {ins::ReadIndexTable, "读索引表", "read index table"},
    {ins::GetEnrollImage, "注册用录入图像", "get image for enrollment"},
    {ins::Cancel, "取消", "cancel"},
    {ins::AutoEnroll, "自动注册", "module-driven enroll"},
    {ins::AutoIdentify, "自动识别", "module-driven identify"},
    {ins::Sleep, "休眠", "sleep"},
    {ins::LedControl, "LED控制", "LED control"},
    {ins::ControlLed, "LED灯带", "LED strip"},
    {ins::SoftReset, "软复位", "soft reset"},
    {ins::LedOn, "开LED", "LED on"},
    {ins::LedOff, "关LED", "LED off"},
    {ins::Handshake, "握手", "handshake"},
};

constexpr Name kConfirmations[] = {
    {0x00, "执行成功", "Success"},
    {0x01, "数据包接收错误", "Packet receive error"},
    {0x02, "传感器上没有手指", "No finger on the sensor"},
    {0x03, "录入指纹图像失败", "Image capture failed"},
    {0x06, "指纹图像太乱而生不成特征", "The image is too disorderly to generate a character"},
    {0x07, "指纹图像正常，但特征点太少而生不成特征",
     "Too few feature points to generate a character"},
    {0x08, "指纹不匹配", "The fingerprints do not match"},
    {0x09, "没搜索到指纹", "No matching fingerprint found"},
    {0x0A, "特征合并失败", "Merging the characters failed"},
    {0x0B, "访问指纹库时地址序号超出指纹库范围", "Page number outside the template library"},
    {0x0C, "从指纹库读模板出错或无效", "Reading the template failed or the template is invalid"},
    {0x0D, "上传特征失败", "Uploading the character failed"},
    {0x0E, "模块不能接收后续数据包", "The module cannot receive the data packets"},
    {0x0F, "上传图像失败", "Uploading the image failed"},
    {0x10, "删除模板失败", "Deleting the template failed"},
    {0x11, "清空指纹库失败", "Emptying the template library failed"},
    {0x13, "口令不正确", "Wrong password"},
    {0x15, "缓冲区内没有有效原始图而生不成图像", "No valid image in the image buffer"},
    {0x18, "读写FLASH出错", "Flash read or write error"},
    {0x1A, "无效寄存器号", "Invalid register number"},
    {0x1B, "寄存器设定内容错误", "Invalid register value"},
    {0x1C, "记事本页码指定错误", "Invalid notepad page"},
    {0x1F, "指纹库满", "The template library is full"},
    {0x21, "必须先验证口令", "The password must be verified first"},
    {0x26, "超时", "Timeout"},
    {0x27, "指纹已存在", "The finger is already enrolled"},
    {0x36, "假手指", "False finger: the image is not a live finger"},
    {0x46, "新增面积太少，请移动手指后再按一次",
     "Too little new area: press again with the finger moved"},
    {0x47, "手指偏离太远，请移动手指后再按一次",
     "The finger was too far off: press again with the finger moved back"},
};

template <std::size_t N>
const char* lookup(const Name (&table)[N], std::uint8_t code, bool chinese) {
    for (const Name& n : table)
        if (n.code == code)
            return chinese ? n.chinese : n.english;
    return nullptr;
}

} // namespace

const char* instructionName(std::uint8_t instruction, bool chinese) {
    return lookup(kInstructions, instruction, chinese);
}

const char* confirmationText(std::uint8_t code, bool chinese) {
    return lookup(kConfirmations, code, chinese);
}

} // namespace dactyl::protocol
