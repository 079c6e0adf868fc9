// Texts of every result: module confirmation codes and the library's own.
#include "tavr/device.h"
#include "tavr/tavr_api.h"

#include <cstdio>
#include <string>

namespace dactyl::tavr {
namespace {

struct Text {
    int code;
    const char* chinese;
    const char* english;
};

constexpr Text kTexts[] = {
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
    {PS_ERR_LINK_FAILED, "与设备的连接已断开或出错", "The link to the device failed or was closed"},
    {PS_ERR_NO_REPLY, "模块无应答(超时)", "The module did not answer in time"},
    {PS_ERR_BAD_REPLY, "模块应答数据错误", "Corrupt reply from the module"},
    {PS_ERR_BAD_HANDLE, "无效的设备句柄", "Invalid device handle"},
    {PS_ERR_BAD_ARGUMENT, "参数错误", "Invalid argument"},
    {PS_ERR_BUFFER_TOO_SMALL, "缓冲区太小", "Buffer too small"},
    {PS_ERR_PORT_MISSING, "串口不存在", "The serial port does not exist"},
    {PS_ERR_PORT_BUSY, "串口被其他程序占用", "The serial port is in use by another program"},
    {PS_ERR_PORT_DENIED, "没有打开串口的权限(请将用户加入 dialout 组并重新登录)",
     "Permission denied to open the serial port (add the user to the dialout group and log in "
     "again)"},
    {PS_ERR_NO_DEVICE, "没有找到该设备", "No such device is attached"},
    {PS_ERR_OPEN_FAILED, "打开设备失败", "The device could not be opened"},
    {PS_ERR_FILE_OPEN, "无法打开或创建文件", "The file cannot be opened or created"},
    {PS_ERR_NOT_BMP, "文件不是BMP图像", "The file is not a BMP image"},
    {PS_ERR_BMP_TRUNCATED, "BMP文件不完整", "The BMP file is truncated"},
    {PS_ERR_BMP_FORMAT, "不支持的BMP格式(仅支持无压缩的8位或32位)",
     "Unsupported BMP format (8-bit or 32-bit uncompressed only)"},
    {PS_ERR_BMP_TOO_LARGE, "BMP图像超出图像缓冲区",
     "The BMP image is larger than the image buffer"},
    {PS_ERR_BMP_SIZE, "BMP图像尺寸与当前图像尺寸不符",
     "The BMP image size differs from the current image size"},
    {PS_ERR_DATA_SIZE, "模块发送的数据长度不符", "The module sent an unexpected amount of data"},
    {PS_ERR_CANCELLED, "操作已取消", "The operation was cancelled"},
    {PS_ERR_BUSY, "设备正忙", "Another operation is running on the device"},
};

} // namespace
} // namespace dactyl::tavr

extern "C" const char* PSErr2Str(int code) {
    using namespace dactyl::tavr;
    const bool chinese = language() == 2052;
    for (const Text& t : kTexts)
        if (t.code == code)
            return chinese ? t.chinese : t.english;
    thread_local std::string unknown;
    char text[96];
    if (code > 0 && code <= 0xFF)
        std::snprintf(text, sizeof text,
                      chinese ? "模块返回错误码 0x%02X" : "Module error code 0x%02X", code);
    else
        std::snprintf(text, sizeof text, chinese ? "未知错误 %d" : "Unknown error %d", code);
    unknown = text;
    return unknown.c_str();
}
