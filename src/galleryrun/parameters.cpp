#include "galleryrun/gallery_run.h"

#include "platform/gbk.h"
#include "platform/ini.h"

#include <cctype>
#include <climits>

namespace dactyl::galleryrun {

namespace {

// Key order of a save, and where each integer lives.
struct IntKey {
    const char* key;
    int GalleryParameters::*field;
    int keyDefault; // when the file exists but lacks the key
};

constexpr IntKey kIntKeys[] = {
    {"nFgNLen", &GalleryParameters::nFgNLen, 4},
    {"nFgN_Enroll_Beg", &GalleryParameters::nFgN_Enroll_Beg, 0},
    {"nFgN_Enroll_End", &GalleryParameters::nFgN_Enroll_End, 4},
    {"nFgN_Enroll_ValidNum", &GalleryParameters::nFgN_Enroll_ValidNum, 4},
    {"nFgN_Search_Beg", &GalleryParameters::nFgN_Search_Beg, 5},
    {"nFgN_Search_End", &GalleryParameters::nFgN_Search_End, 100},
    {"nFg_W", &GalleryParameters::nFg_W, 256},
    {"nFg_H", &GalleryParameters::nFg_H, 288},
    {"nFg_Search_MaxNum", &GalleryParameters::nFg_Search_MaxNum, 10000},
    {"nFg_Enroll_MaxNum", &GalleryParameters::nFg_Enroll_MaxNum, 100},
};

} // namespace

GalleryParameters LoadGalleryParameters(const std::string& typeConfigPath) {
    GalleryParameters values;
    const platform::IniFile file(typeConfigPath);
    if (!file.exists())
        return values;
    for (const IntKey& item : kIntKeys)
        values.*item.field = file.readInt(kGallerySection, item.key, item.keyDefault);
    values.strBmpDir = file.readText(kGallerySection, "strBmpDir", "", kGalleryFolderMaxBytes);
    return values;
}

bool SaveGalleryParameters(const std::string& typeConfigPath, const GalleryParameters& parameters) {
    bool ok = true;
    for (const IntKey& item : kIntKeys)
        ok &= platform::iniWriteInt(typeConfigPath, kGallerySection, item.key,
                                    parameters.*item.field);
    ok &=
        platform::iniWriteText(typeConfigPath, kGallerySection, "strBmpDir", parameters.strBmpDir);
    return ok;
}

std::string ValidateGalleryParameters(const GalleryParameters& p) {
    if (p.strBmpDir.empty())
        return "ERR: 图库路径不能为空!!!";
    if (platform::gbkByteCount(p.strBmpDir) > kGalleryFolderMaxBytes)
        return "ERR: 图库路径太长(最多259字节)!!!";
    if (p.nFgNLen < 1 || p.nFgNLen > 9)
        return "ERR: 手指编号长度应为1到9!!!";
    if (p.nFg_W < 1 || p.nFg_H < 1 ||
        static_cast<long long>(p.nFg_W) * p.nFg_H > PS_IMAGE_BUFFER_BYTES)
        return "ERR: 指纹图像宽度或高度不正确(宽×高最多307200)!!!";
    return {};
}

std::optional<ImageName> SplitImageName(std::string_view fileName, int sampleDigits) {
    constexpr std::string_view kExtension = ".bmp";
    if (sampleDigits < 1 || fileName.size() < kExtension.size())
        return std::nullopt;
    const std::string_view extension = fileName.substr(fileName.size() - kExtension.size());
    for (std::size_t i = 0; i < kExtension.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(extension[i])) != kExtension[i])
            return std::nullopt;
    const std::string_view stem = fileName.substr(0, fileName.size() - kExtension.size());
    const auto digits = static_cast<std::size_t>(sampleDigits);
    if (stem.size() <= digits)
        return std::nullopt;
    ImageName name;
    name.finger = std::string(stem.substr(0, stem.size() - digits));
    for (const char c : name.finger)
        if (std::isspace(static_cast<unsigned char>(c)))
            return std::nullopt;
    long long sample = 0;
    for (const char c : stem.substr(stem.size() - digits)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        sample = sample * 10 + (c - '0');
        if (sample > INT_MAX)
            return std::nullopt;
    }
    name.sample = static_cast<int>(sample);
    return name;
}

} // namespace dactyl::galleryrun
