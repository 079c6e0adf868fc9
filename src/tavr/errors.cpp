// Texts of every result: module confirmation codes (protocol/names) and the
// library's own.
#include "protocol/names.h"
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
    if (code >= 0 && code <= 0xFF)
        if (const char* text = dactyl::protocol::confirmationText(std::uint8_t(code), chinese))
            return text;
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
