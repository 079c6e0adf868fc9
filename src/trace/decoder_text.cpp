// The texts of the decoder's views, in both interface languages.
#include "trace/decoder.h"

#include "protocol/names.h"
#include "protocol/protocol.h"

#include <cstdio>

namespace dactyl::trace {

namespace ins = protocol::ins;

namespace {

enum class Format : std::uint8_t { Dec, Hex, Register, Bytes, UsedPages, ImageKind };

// A field of a command's parameters or of an acknowledge's results.
struct Field {
    std::uint8_t bytes;
    const char* english;
    const char* chinese;
    Format format = Format::Dec;
};

struct Layout {
    std::uint8_t instruction;
    std::vector<Field> fields;
};

const Field kBuffer{1, "buffer", "缓冲区"};
const Field kPage{2, "page", "页码"};
const Field kScore{2, "score", "得分"};

const std::vector<Layout>& parameterLayouts() {
    static const std::vector<Layout> layouts = {
        {ins::GenChar, {kBuffer}},
        {ins::Search, {kBuffer, {2, "start page", "起始页"}, {2, "page count", "页数"}}},
        {ins::HighSpeedSearch, {kBuffer, {2, "start page", "起始页"}, {2, "page count", "页数"}}},
        {ins::StoreChar, {kBuffer, kPage}},
        {ins::LoadChar, {kBuffer, kPage}},
        {ins::UpChar, {kBuffer}},
        {ins::DownChar, {kBuffer}},
        {ins::DeleteChar, {{2, "first page", "起始页"}, {2, "count", "个数"}}},
        {ins::WriteReg, {{1, "register", "寄存器", Format::Register}, {1, "value", "值"}}},
        {ins::SetPwd, {{4, "password", "口令", Format::Hex}}},
        {ins::VfyPwd, {{4, "password", "口令", Format::Hex}}},
        {ins::SetAddr, {{4, "address", "地址", Format::Hex}}},
        {ins::WriteNotepad, {{1, "page", "页"}, {32, "data", "数据", Format::Bytes}}},
        {ins::ReadNotepad, {{1, "page", "页"}}},
        {ins::GenBinImage, {{1, "kind", "类型", Format::ImageKind}}},
        {ins::ReadIndexTable, {{1, "table", "索引表"}}},
        {ins::AutoEnroll,
         {kPage, {1, "presses", "按压次数"}, {2, "parameter", "参数", Format::Hex}}},
        {ins::AutoIdentify, {{1, "level", "等级"}, kPage, {2, "parameter", "参数", Format::Hex}}},
        {ins::LedControl,
         {{1, "function", "功能"},
          {1, "speed", "速度"},
          {1, "colour", "颜色"},
          {1, "cycles", "次数"}}},
    };
    return layouts;
}

const std::vector<Layout>& resultLayouts() {
    static const std::vector<Layout> layouts = {
        {ins::Match, {kScore}},
        {ins::Search, {kPage, kScore}},
        {ins::HighSpeedSearch, {kPage, kScore}},
        {ins::ReadSysPara,
         {{2, "status", "状态", Format::Hex},
          {2, "sensor type", "传感器类型"},
          {2, "library capacity", "指纹库容量"},
          {2, "security level", "安全等级"},
          {4, "address", "地址", Format::Hex},
          {2, "packet size code", "数据包大小"},
          {2, "baud multiple", "波特率倍数"}}},
        {ins::GetRandom, {{4, "number", "随机数", Format::Hex}}},
        {ins::ReadNotepad, {{32, "data", "数据", Format::Bytes}}},
        {ins::TemplateNum, {{2, "count", "个数"}}},
        {ins::ReadIndexTable, {{32, "pages used", "已用页数", Format::UsedPages}}},
        {ins::AutoEnroll, {{1, "step", "步骤"}, {1, "press", "按压"}}},
        {ins::AutoIdentify, {{1, "step", "步骤"}, kPage, kScore}},
    };
    return layouts;
}

const char* registerName(unsigned reg, bool chinese) {
    switch (reg) {
    case protocol::reg::BaudMultiple:
        return chinese ? "波特率" : "baud multiple";
    case protocol::reg::SecurityLevel:
        return chinese ? "安全等级" : "security level";
    case protocol::reg::PacketSize:
        return chinese ? "数据包大小" : "packet size";
    case protocol::reg::EncryptionLevel:
        return chinese ? "加密等级" : "encryption level";
    default:
        return nullptr;
    }
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

std::string fieldsText(const std::vector<Field>& fields, std::span<const std::uint8_t> bytes,
                       bool chinese) {
    std::string out;
    std::size_t at = 0;
    for (const Field& f : fields) {
        if (at + f.bytes > bytes.size())
            break;
        const auto value = bytes.subspan(at, f.bytes);
        at += f.bytes;
        std::uint64_t number = 0;
        for (std::uint8_t b : value)
            number = (number << 8) | b;
        std::string text;
        switch (f.format) {
        case Format::Dec:
            text = std::to_string(number);
            break;
        case Format::Hex:
            text = "0x" + hexBytes(value);
            break;
        case Format::Bytes:
            text = hexBytes(value);
            break;
        case Format::Register: {
            const char* name = registerName(unsigned(number), chinese);
            text = std::to_string(number) + (name ? std::string(" (") + name + ")" : "");
            break;
        }
        case Format::UsedPages: {
            int used = 0;
            for (std::uint8_t b : value)
                used += __builtin_popcount(b);
            text = std::to_string(used);
            break;
        }
        case Format::ImageKind: {
            static const char* const en[] = {"binary", "thinned", "thinned with minutiae"};
            static const char* const zh[] = {"二值化", "细化", "细化及特征点"};
            text = number < 3 ? (chinese ? zh : en)[number] : std::to_string(number);
            break;
        }
        }
        if (!out.empty())
            out += ", ";
        out += std::string(chinese ? f.chinese : f.english) + " " + text;
    }
    if (at < bytes.size()) {
        if (!out.empty())
            out += ", ";
        out += (chinese ? "其余 " : "more ") + hexBytes(bytes.subspan(at));
    }
    return out;
}

const std::vector<Field>* layoutFor(const std::vector<Layout>& layouts, std::uint8_t instruction) {
    for (const Layout& l : layouts)
        if (l.instruction == instruction)
            return &l.fields;
    return nullptr;
}

std::string ledStripText(std::span<const std::uint8_t> p, bool chinese) {
    // Codes 1..6: function, start colour, end colour, cycles; 7: time, five colours, cycles.
    static const std::vector<Field> plain = {{1, "function", "功能"},
                                             {1, "start colour", "起始颜色", Format::Hex},
                                             {1, "end colour", "结束颜色", Format::Hex},
                                             {1, "cycles", "次数"}};
    static const std::vector<Field> script = {{1, "function", "功能"},
                                              {1, "time", "时间"},
                                              {5, "colours", "颜色", Format::Bytes},
                                              {1, "cycles", "次数"}};
    return fieldsText(!p.empty() && p[0] == 7 ? script : plain, p, chinese);
}

} // namespace

std::string instructionText(std::uint8_t instruction, bool chinese) {
    if (const char* name = protocol::instructionName(instruction, chinese))
        return name;
    char text[32];
    std::snprintf(text, sizeof text, chinese ? "指令 0x%02X" : "instruction 0x%02X", instruction);
    return text;
}

std::string parametersText(std::uint8_t instruction, std::span<const std::uint8_t> parameters,
                           bool chinese) {
    if (parameters.empty())
        return {};
    if (instruction == ins::ControlLed)
        return ledStripText(parameters, chinese);
    const std::vector<Field>* fields = layoutFor(parameterLayouts(), instruction);
    static const std::vector<Field> none;
    return fieldsText(fields ? *fields : none, parameters, chinese);
}

std::string resultText(const Row& row, bool chinese) {
    if (!row.confirmation)
        return row.kind == RowKind::Exchange ? (chinese ? "无应答" : "no answer") : "";
    char code[8];
    std::snprintf(code, sizeof code, "%02X", *row.confirmation);
    const char* meaning = protocol::confirmationText(*row.confirmation, chinese);
    std::string out =
        std::string(code) + " " + (meaning ? meaning : (chinese ? "未知" : "unknown"));
    const std::vector<Field>* fields = layoutFor(resultLayouts(), row.instruction);
    // Step reports of the module-driven operations carry their fields with any code.
    const bool stepReport =
        row.instruction == ins::AutoEnroll || row.instruction == ins::AutoIdentify;
    if (fields && !row.results.empty() && (*row.confirmation == 0 || stepReport))
        out += " - " + fieldsText(*fields, row.results, chinese);
    if (row.acknowledges > 1)
        out += chinese ? " (" + std::to_string(row.acknowledges) + " 个应答)"
                       : " (" + std::to_string(row.acknowledges) + " acknowledges)";
    if (row.badChecksum)
        out += chinese ? " [校验和错误]" : " [bad checksum]";
    return out;
}

std::string groupedNumber(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

std::string durationText(std::int64_t us) {
    char text[32];
    if (us < 0)
        us = 0;
    if (us < 1'000'000)
        std::snprintf(text, sizeof text, "%.3f ms", us / 1000.0);
    else
        std::snprintf(text, sizeof text, "%.2f s", us / 1e6);
    return text;
}

std::string transferText(const Row& row, const DecoderOptions& options, bool chinese) {
    std::string what;
    switch (row.transfer) {
    case TransferKind::Image: {
        what = chinese ? "图像" : "image";
        const auto pixels = std::size_t(options.imageWidth) * std::size_t(options.imageHeight);
        if (pixels > 0 && (row.bytes == pixels || row.bytes * 2 == pixels))
            what += " " + std::to_string(options.imageWidth) + " \u00D7 " +
                    std::to_string(options.imageHeight);
        break;
    }
    case TransferKind::Character:
        what = chinese ? "特征" : "character";
        break;
    case TransferKind::InformationPage:
        what = chinese ? "信息页" : "information page";
        break;
    case TransferKind::Data:
        what = chinese ? "数据" : "data";
        break;
    }
    std::string out = what + ", " + groupedNumber(std::uint64_t(row.dataPackets())) +
                      (chinese ? " 包, " : " packets, ") + groupedNumber(row.bytes) +
                      (chinese ? " 字节, " : " bytes, ") + durationText(row.durationUs());
    if (row.badPackets > 0)
        out += chinese ? ", " + std::to_string(row.badPackets) + " 包校验和错误"
                       : ", " + std::to_string(row.badPackets) + " with a bad checksum";
    if (!row.complete)
        out += chinese ? " (未完)" : " (incomplete)";
    return out;
}

std::string rowSummary(const Row& row, const DecoderOptions& options, bool chinese) {
    switch (row.kind) {
    case RowKind::Exchange:
    case RowKind::Unsolicited: {
        if (row.kind == RowKind::Unsolicited &&
            row.packets.front().id == std::uint8_t(protocol::PacketId::Ack))
            return chinese ? "无命令的应答" : "acknowledge without a command";
        std::string out = instructionText(row.instruction, chinese);
        const std::string params = parametersText(row.instruction, row.parameters, chinese);
        if (!params.empty())
            out += " (" + params + ")";
        return out;
    }
    case RowKind::Transfer:
        return transferText(row, options, chinese);
    case RowKind::Garbage:
        return (chinese ? "无法解析的字节, " : "garbage, ") + groupedNumber(row.bytes) +
               (chinese ? " 字节" : " bytes");
    }
    return {};
}

std::string packetText(const DecodedPacket& packet, bool chinese) {
    std::string out;
    const auto content = packet.content();
    char code[8] = "";
    switch (packet.kind == PacketKind::Garbage ? 0 : packet.id) {
    case 0:
        return (chinese ? "无法解析的字节 " : "garbage ") + std::to_string(packet.raw.size()) +
               (chinese ? " 字节" : " bytes");
    case 0x01:
        out = (chinese ? "命令 " : "command ") +
              instructionText(content.empty() ? 0 : content[0], chinese);
        break;
    case 0x07:
        if (!content.empty())
            std::snprintf(code, sizeof code, " %02X", content[0]);
        out = (chinese ? "应答" : "acknowledge") + std::string(code);
        break;
    default:
        out = std::string(packet.id == 0x08 ? (chinese ? "末数据包 " : "last data ")
                                            : (chinese ? "数据包 " : "data ")) +
              std::to_string(content.size()) + (chinese ? " 字节" : " bytes");
        break;
    }
    if (packet.kind == PacketKind::BadChecksum)
        out += chinese ? " (校验和错误)" : " (bad checksum)";
    return out;
}

std::string hexDump(std::span<const std::uint8_t> bytes) {
    std::string out;
    char cell[32];
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::snprintf(cell, sizeof cell, "%04zX  ", line);
        out += cell;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
                out += cell;
            } else {
                out += "   ";
            }
        }
        out += ' ';
        for (std::size_t i = line; i < line + 16 && i < bytes.size(); ++i)
            out += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? char(bytes[i]) : '.';
        out += '\n';
    }
    return out;
}

} // namespace dactyl::trace
