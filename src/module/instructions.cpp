// The module's instruction set: one handler per instruction, found through a
// table keyed by instruction code. A handler runs with the firmware's lock
// held and sends the command's acknowledge itself (and any data packets).
#include "module/firmware.h"

#include <array>
#include <chrono>
#include <string>
#include <thread>

namespace dactyl::module {

namespace {

using Firmware = Module::Firmware;

// Size of the answer field versionText sends; a longer text is cut at this length.
constexpr std::size_t kVersionTextBytes = 32;
// How long a soft reset takes before the module is ready again.
constexpr std::chrono::milliseconds kResetTime{50};

// One received command: the instruction code and a non-owning view of the bytes after it in the
// packet, so it is only valid while handle runs.
struct Command {
    std::uint8_t instruction = 0;
    std::span<const std::uint8_t> params;
    bool has(std::size_t n) const { return params.size() >= n; }
    // No bounds check here, so handlers call has() first; for example search checks has(5) and
    // then reads the words at 1 and 3, which cover bytes 1 to 4.
    unsigned u16At(std::size_t at) const { return protocol::getU16(params.data() + at); }
};

// A command whose first parameter must name a character buffer.
bool bufferParameterValid(const Command& c, std::size_t parameterBytes) {
    // validBuffer only judges the first byte; has() makes sure the rest of the parameter block is
    // present before a handler reads words from it.
    return c.has(parameterBytes) && validBuffer(c.params[0]);
}

// Runs a flash change and persists it; on a failed write the change is undone
// and `failure` is the answer.
template <typename Change> void changeFlash(Firmware& fw, std::uint8_t failure, Change&& change) {
    // The whole flash state is copied, library included, so that a failed persist can put every
    // change back at once.
    const FlashState before = fw.flash;
    change(fw.flash);
    if (!fw.persist()) {
        fw.flash = before;
        fw.send(failure);
        return;
    }
    fw.send(cc::Ok);
}

// ---- sensor and characters -------------------------------------------------

void getImage(Firmware& fw, const Command&) {
    // The capture's confirmation code is the whole answer; no data packet follows.
    fw.send(fw.captureImage(true));
}

// The newer modules' capture: as get image, but an image too poor to give a
// character is answered 07 (it stays in the image buffer all the same).
void getImageEx(Firmware& fw, const Command&) {
    // A failed capture is answered with its own code, and no extraction is tried.
    const std::uint8_t captured = fw.captureImage(true);
    if (captured != cc::Ok)
        return void(fw.send(captured));
    // Extraction here only judges quality: the character is thrown away and no character buffer is
    // filled.
    const std::uint8_t quality = fw.engine->extract(fw.image, fw.config.templateBytes).code;
    // Any of these three codes is reported as TooFewPoints; any other extraction failure is
    // answered Ok, because only a poor image counts here.
    const bool poor = quality == cc::ImageDisorderly || quality == cc::TooFewPoints ||
                      quality == cc::NoValidImage;
    fw.send(poor ? cc::TooFewPoints : cc::Ok);
}

// The first parameter names the buffer that receives the character; if extraction fails, that
// buffer is left as it was and only the engine's code is sent.
void genChar(Firmware& fw, const Command& c) {
    if (!bufferParameterValid(c, 1))
        return void(fw.send(cc::ReceiveError));
    if (!fw.imageValid)
        return void(fw.send(cc::NoValidImage));
    fingerprint::Extraction e = fw.engine->extract(fw.image, fw.config.templateBytes);
    if (e.code == cc::Ok)
        fw.fillBuffer(c.params[0], std::move(e.character));
    fw.send(e.code);
}

void genBinImage(Firmware& fw, const Command& c) {
    // The first parameter selects a processed kind from 0 to 2 and is cast directly to
    // ProcessedKind; a value of 3 or more is refused.
    if (!c.has(1) || c.params[0] > 2)
        return void(fw.send(cc::ReceiveError));
    if (!fw.imageValid)
        return void(fw.send(cc::NoValidImage));
    fingerprint::Image out =
        fw.engine->processed(fw.image, static_cast<fingerprint::ProcessedKind>(c.params[0]));
    // A result whose size differs from the image buffer is refused, so the buffer's size always
    // matches the sensor's.
    if (out.pixels.size() != fw.image.pixels.size())
        return void(fw.send(cc::NoValidImage));
    // The processed pixels replace the image buffer, so a later GenChar works on the processed
    // image.
    fw.image.pixels = std::move(out.pixels);
    fw.send(cc::Ok);
}

// ---- matching ---------------------------------------------------------------

void match(Firmware& fw, const Command&) {
    // Buffer slots 1 and 2 are compared; a slot marked refused holds a downloaded template the
    // engine could not read.
    if (fw.refused[1] || fw.refused[2])
        return void(fw.send(cc::BadTemplate));
    const Bytes& a = fw.buffers[1];
    const Bytes& b = fw.buffers[2];
    // An empty buffer scores 0, and a negative score is raised to 0 so that the unsigned word sent
    // stays meaningful.
    const int s = a.empty() || b.empty() ? 0 : std::max(fw.engine->score(a, b), 0);
    Bytes results;
    protocol::putU16(results, unsigned(s));
    // One-to-one threshold; a score equal to it still counts as a match, e.g. score 50 against
    // threshold 50 gives Ok.
    const int threshold = fw.engine->threshold(fw.flash.parameters.securityLevel, false);
    fw.send(s >= threshold ? cc::Ok : cc::NoMatch, results);
}

// The parameters are the buffer id, the start page as a word at byte 1 and the page count as a
// word at byte 3; the range searched is start to start+count.
void search(Firmware& fw, const Command& c) {
    if (!bufferParameterValid(c, 5))
        return void(fw.send(cc::ReceiveError));
    const int slot = bufferSlot(c.params[0]);
    if (fw.refused[slot])
        return void(fw.send(cc::BadTemplate));
    const Bytes& probe = fw.buffers[slot];
    const std::size_t first = c.u16At(1);
    const auto best = fw.bestMatch(probe, first, first + c.u16At(3));
    Bytes results;
    // A negative best score fails whatever the threshold, and the one-to-many threshold applies
    // here.
    if (best && best->score >= 0 &&
        best->score >= fw.engine->threshold(fw.flash.parameters.securityLevel, true)) {
        protocol::putU16(results, unsigned(best->page));
        protocol::putU16(results, unsigned(best->score));
        fw.send(cc::Ok, results);
    } else {
        // A miss still carries two zero words, in the same layout as a hit.
        protocol::putU16(results, 0);
        protocol::putU16(results, 0);
        fw.send(cc::NotFound, results);
    }
}

// Two modes. Incremental mode merges the accumulator, buffer 0, with the buffer filled last.
// Otherwise the merge takes every buffer from 1 to 6 that was filled at or after buffer 1.
void regModel(Firmware& fw, const Command&) {
    std::vector<Bytes> parts;
    if (fw.accumulating && fw.refused[0])
        return void(fw.send(cc::BadTemplate));
    // Incremental only if accumulating and the accumulator already holds a template; the first
    // merge of an accumulation takes the other path.
    const bool incremental = fw.accumulating && !fw.buffers[0].empty();
    if (incremental) {
        parts.push_back(fw.buffers[0]);
        // lastFilled is a buffer id and is turned into a slot index the same way as command
        // parameters.
        const int lastSlot = bufferSlot(std::uint8_t(fw.lastFilled));
        if (fw.refused[lastSlot])
            return void(fw.send(cc::BadTemplate));
        // When the accumulator was itself filled last, it is merged alone.
        if (fw.lastFilled != kAccumulatorBuffer && !fw.buffers[lastSlot].empty())
            parts.push_back(fw.buffers[lastSlot]);
    } else {
        // Buffer 1 and what was filled after it: the presses of this enrollment.
        for (int slot = 1; slot <= 6; ++slot) {
            // A buffer stamped before buffer 1 belongs to an earlier enrollment and is skipped;
            // buffer 1 itself passes because its stamp equals its own.
            if (fw.stamps[slot] < fw.stamps[1])
                continue;
            if (fw.refused[slot])
                return void(fw.send(cc::BadTemplate));
            // If buffer 1 is empty, nothing is collected, and the answer becomes MergeFailed.
            if (!fw.buffers[slot].empty() && !fw.buffers[1].empty())
                parts.push_back(fw.buffers[slot]);
        }
    }
    if (parts.empty())
        return void(fw.send(cc::MergeFailed));
    // On a failed merge, every buffer stays as it was, and only the engine's code is sent.
    fingerprint::Merge m = fw.engine->merge(parts, fw.config.templateBytes, incremental);
    if (m.code == cc::Ok) {
        if (incremental) {
            fw.buffers[0] = m.templ;
            fw.buffers[1] = std::move(m.templ); // stored from buffer 1, the merge goes on
        } else {
            // Set through fillBuffer, unlike the incremental case, which writes into the buffers
            // directly.
            fw.fillBuffer(1, std::move(m.templ));
        }
    }
    fw.send(m.code);
}

// ---- template library -------------------------------------------------------

void storeChar(Firmware& fw, const Command& c) {
    // The parameters are the buffer id and the page as a word at byte 1.
    if (!bufferParameterValid(c, 3))
        return void(fw.send(cc::ReceiveError));
    const std::size_t page = c.u16At(1);
    if (page >= fw.flash.library.size())
        return void(fw.send(cc::PageOutOfRange));
    const int slot = bufferSlot(c.params[0]);
    const Bytes& t = fw.buffers[slot];
    if (t.empty())
        return void(fw.send(cc::BadTemplate));
    // A downloaded template of another length or format (a file of another
    // module) is refused rather than stored as garbage.
    if (fw.fromHost[slot] && !fw.engine->readable(t, fw.config.templateBytes))
        return void(fw.send(cc::BadTemplate));
    // The buffer is copied into the page, and the old page is kept so that only this page has to
    // be put back if persisting fails.
    Bytes previous = std::exchange(fw.flash.library[page], t);
    if (!fw.persist()) {
        fw.flash.library[page] = std::move(previous);
        return void(fw.send(cc::FlashError));
    }
    fw.send(cc::Ok);
}

// The parameters are the same as StoreChar's; an empty page is answered BadTemplate and leaves the
// buffer untouched.
void loadChar(Firmware& fw, const Command& c) {
    if (!bufferParameterValid(c, 3))
        return void(fw.send(cc::ReceiveError));
    const std::size_t page = c.u16At(1);
    if (page >= fw.flash.library.size())
        return void(fw.send(cc::PageOutOfRange));
    if (fw.flash.library[page].empty())
        return void(fw.send(cc::BadTemplate));
    // The page is copied into the buffer, and the library keeps its template.
    fw.fillBuffer(c.params[0], fw.flash.library[page]);
    fw.send(cc::Ok);
}

void deleteChar(Firmware& fw, const Command& c) {
    if (!c.has(4))
        return void(fw.send(cc::ReceiveError));
    // The parameters are the first page and the count, as words at bytes 0 and 2.
    const std::size_t first = c.u16At(0);
    const std::size_t count = c.u16At(2);
    const std::size_t capacity = fw.flash.library.size();
    // The check is written as count > capacity - first so that first + count cannot overflow. For
    // example, with capacity 100 and first 98, a count of 3 fails because 3 > 2, and a count of 0
    // fails as well.
    if (count == 0 || first >= capacity || count > capacity - first)
        return void(fw.send(cc::DeleteFailed));
    // The page range is cleared, and a failed write restores every cleared page.
    changeFlash(fw, cc::FlashError, [&](FlashState& flash) {
        for (std::size_t page = first; page < first + count; ++page)
            flash.library[page].clear();
    });
}

void empty(Firmware& fw, const Command&) {
    // A failed write here is answered EmptyFailed rather than FlashError.
    changeFlash(fw, cc::EmptyFailed, [](FlashState& flash) {
        for (Bytes& t : flash.library)
            t.clear();
    });
}

void templateNum(Firmware& fw, const Command&) {
    Bytes r;
    // The count is sent as one word.
    protocol::putU16(r, unsigned(fw.templateCount()));
    fw.send(cc::Ok, r);
}

void readIndexTable(Firmware& fw, const Command& c) {
    if (!c.has(1))
        return void(fw.send(cc::ReceiveError));
    // The answer is 32 bytes, one bit for each of 256 pages in the group named by the parameter.
    // Group 1 starts at page 256, and page 258 becomes bit 2 of byte 0, which is 0x04.
    Bytes table(32, 0);
    const std::size_t first = std::size_t(c.params[0]) * 256;
    const std::size_t capacity = fw.flash.library.size();
    // Bits for pages past the library's capacity stay 0.
    for (std::size_t bit = 0; bit < 256 && first + bit < capacity; ++bit)
        if (!fw.flash.library[first + bit].empty())
            table[bit / 8] |= std::uint8_t(1u << (bit % 8));
    fw.send(cc::Ok, table);
}

// ---- transfers ----------------------------------------------------------------

void upChar(Firmware& fw, const Command& c) {
    if (!bufferParameterValid(c, 1))
        return void(fw.send(cc::ReceiveError));
    // The template is taken as a copy of the buffer.
    const Bytes t = fw.buffers[bufferSlot(c.params[0])];
    if (t.empty())
        return void(fw.send(cc::UploadFailed));
    // Data packets go out only after the acknowledge was sent successfully.
    if (fw.send(cc::Ok))
        fw.sendData(t);
}

void downChar(Firmware& fw, const Command& c) {
    if (!bufferParameterValid(c, 1))
        return void(fw.send(cc::ReceiveError));
    // The acknowledge precedes the host's data; if it fails, no data is awaited.
    if (!fw.send(cc::Ok))
        return;
    // No acknowledge follows the host's data: a template the engine cannot
    // read leaves the buffer refused, and its next use says so.
    if (auto data = fw.receiveData(kMaxCharacterBytes); data && !data->empty()) {
        const bool readable = fw.engine->accepts(*data);
        // The buffer is filled even with a template the engine cannot read; the last argument
        // marks such a buffer refused.
        fw.fillBuffer(c.params[0], std::move(*data), !readable);
        // This mark makes StoreChar check the template's length and format before storing it.
        fw.fromHost[bufferSlot(c.params[0])] = true;
    }
}

void upImage(Firmware& fw, const Command&) {
    if (!fw.send(cc::Ok))
        return;
    // On a line link, two pixels share a byte.
    fw.sendData(fw.lineLink ? protocol::packNibbles(fw.image.pixels) : fw.image.pixels);
}

void downImage(Firmware& fw, const Command&) {
    if (!fw.send(cc::Ok))
        return;
    const std::size_t pixels = fw.image.pixels.size();
    // Halved and rounded up for the nibble format; for example, 256x288 is 73728 pixels, which
    // gives 36864 bytes.
    const std::size_t expected = fw.lineLink ? (pixels + 1) / 2 : pixels;
    auto data = fw.receiveData(expected);
    if (!data)
        return;
    Bytes received = fw.lineLink ? protocol::unpackNibbles(*data) : std::move(*data);
    // Short data is padded with 255 and long data is cut, so the buffer keeps the sensor's size;
    // the image is marked valid either way.
    received.resize(pixels, 255);
    fw.image.pixels = std::move(received);
    fw.imageValid = true;
}

void readInfPage(Firmware& fw, const Command&) {
    // The page is built before the acknowledge, so the data follows at once.
    const Bytes page = fw.infoPage();
    if (fw.send(cc::Ok))
        fw.sendData(page);
}

// ---- parameters, password, address --------------------------------------------

void writeReg(Firmware& fw, const Command& c) {
    if (!c.has(2))
        return void(fw.send(cc::ReceiveError));
    Parameters& par = fw.flash.parameters;
    // The value is one byte from 0 to 255; EncryptionLevel takes it with no range check.
    const int value = c.params[1];
    // Checks are made on a copy, so a refused value changes nothing.
    Parameters next = par;
    switch (c.params[0]) {
    case protocol::reg::BaudMultiple:
        if (value < 1 || value > 12)
            return void(fw.send(cc::BadRegisterValue));
        next.baudMultiple = value;
        break;
    case protocol::reg::SecurityLevel:
        if (value < 1 || value > 5)
            return void(fw.send(cc::BadRegisterValue));
        next.securityLevel = value;
        break;
    case protocol::reg::PacketSize:
        if (value > 3)
            return void(fw.send(cc::BadRegisterValue));
        next.packetSizeCode = value;
        break;
    case protocol::reg::EncryptionLevel:
        next.encryptionLevel = value;
        break;
    default:
        return void(fw.send(cc::BadRegister));
    }
    const Parameters old = par;
    par = next;
    if (!fw.persist()) {
        par = old;
        return void(fw.send(cc::FlashError));
    }
    // The acknowledge still goes out at the old speed.
    par.baudMultiple = old.baudMultiple;
    fw.send(cc::Ok);
    par.baudMultiple = next.baudMultiple;
    fw.applyBaud();
}

void readSysPara(Firmware& fw, const Command&) {
    const Parameters& par = fw.flash.parameters;
    Bytes r;
    // Bit 0x04 is set when the password was verified or none is set, and bit 0x08 is set when the
    // image buffer holds a valid image.
    const unsigned status =
        (fw.verified || par.password == 0 ? 0x04 : 0) | (fw.imageValid ? 0x08 : 0);
    protocol::putU16(r, status);
    // An unknown sensor size gives type code 255.
    protocol::putU16(r, unsigned(sensorModel(fw.image.width, fw.image.height).typeCode));
    protocol::putU16(r, unsigned(fw.config.capacity));
    protocol::putU16(r, unsigned(par.securityLevel));
    // The address is the only 32-bit field; every other field is one word.
    protocol::putU32(r, par.address);
    protocol::putU16(r, unsigned(par.packetSizeCode));
    protocol::putU16(r, unsigned(par.baudMultiple));
    fw.send(cc::Ok, r);
}

// Set password and set address: a 4-byte parameter kept in flash.
void setParameterWord(Firmware& fw, const Command& c) {
    if (!c.has(4))
        return void(fw.send(cc::ReceiveError));
    Parameters& par = fw.flash.parameters;
    const Parameters old = par;
    (c.instruction == ins::SetPwd ? par.password : par.address) = protocol::getU32(c.params.data());
    if (!fw.persist()) {
        par = old;
        return void(fw.send(cc::FlashError));
    }
    fw.send(cc::Ok); // from the new address after SetAddr
}

void vfyPwd(Firmware& fw, const Command& c) {
    if (!c.has(4))
        return void(fw.send(cc::ReceiveError));
    // A wrong password also clears an earlier verification.
    fw.verified = protocol::getU32(c.params.data()) == fw.flash.parameters.password;
    fw.send(fw.verified ? cc::Ok : cc::WrongPassword);
}

void getRandom(Firmware& fw, const Command&) {
    Bytes r;
    protocol::putU32(r, static_cast<std::uint32_t>(fw.random()));
    fw.send(cc::Ok, r);
}

// ---- notepad ------------------------------------------------------------------

void writeNotepad(Firmware& fw, const Command& c) {
    if (!c.has(1 + kNotepadPageBytes))
        return void(fw.send(cc::ReceiveError));
    if (c.params[0] >= kNotepadPages)
        return void(fw.send(cc::BadNotepadPage));
    // Page n starts at byte n * kNotepadPageBytes of the notepad; bytes after the page's data in
    // the command are ignored.
    auto at = fw.flash.notepad.begin() + std::ptrdiff_t(c.params[0] * kNotepadPageBytes);
    // The old page contents are kept to put back if persisting fails.
    Bytes previous(at, at + kNotepadPageBytes);
    std::copy_n(c.params.begin() + 1, kNotepadPageBytes, at);
    if (!fw.persist()) {
        std::copy(previous.begin(), previous.end(), at);
        return void(fw.send(cc::FlashError));
    }
    fw.send(cc::Ok);
}

void readNotepad(Firmware& fw, const Command& c) {
    if (!c.has(1))
        return void(fw.send(cc::ReceiveError));
    if (c.params[0] >= kNotepadPages)
        return void(fw.send(cc::BadNotepadPage));
    const auto at = fw.flash.notepad.begin() + std::ptrdiff_t(c.params[0] * kNotepadPageBytes);
    fw.send(cc::Ok, Bytes(at, at + kNotepadPageBytes));
}

// ---- module-driven operations, power, LEDs, handshake -----------------------------

void cancel(Firmware& fw, const Command&) { // nothing running
    fw.send(cc::Ok);
}

void autoEnroll(Firmware& fw, const Command& c) {
    // The parameters are passed as they came, with no length check; the firmware method sends its
    // own packets.
    fw.autoEnroll(c.params);
}

void autoIdentify(Firmware& fw, const Command& c) {
    fw.autoIdentify(c.params);
}

void sleep(Firmware& fw, const Command&) {
    fw.send(cc::Ok);
    // The flag is set only after the acknowledge, and handle clears it on the next command.
    fw.asleep = true;
}

void controlLedStrip(Firmware& fw, const Command& c) {
    const auto& p = c.params;
    // Modes 1 to 6 need exactly 4 bytes and mode 7 exactly 8; the command is stored byte for byte.
    const bool ok =
        c.has(1) && ((p[0] >= 1 && p[0] <= 6 && p.size() == 4) || (p[0] == 7 && p.size() == 8));
    if (!ok)
        return void(fw.send(cc::ReceiveError));
    fw.led.command.assign(p.begin(), p.end());
    // The counter counts every LED command of any kind.
    ++fw.led.commands;
    fw.send(cc::Ok);
}

void ledControl(Firmware& fw, const Command& c) {
    if (c.params.size() != 4)
        return void(fw.send(cc::ReceiveError));
    fw.led.control.assign(c.params.begin(), c.params.end());
    ++fw.led.commands;
    fw.send(cc::Ok);
}

// LED on and LED off.
void switchLed(Firmware& fw, const Command& c) {
    fw.led.on = c.instruction == ins::LedOn;
    ++fw.led.commands;
    fw.send(cc::Ok);
}

void handshake(Firmware& fw, const Command& c) {
    // Handshake is answered with kReadyByte as its confirmation code, and the other handshake with
    // Ok.
    fw.send(c.instruction == ins::Handshake ? protocol::kReadyByte : cc::Ok);
}

void checkSensor(Firmware& fw, const Command&) { // our sensor never fails on its own
    fw.send(cc::Ok);
}

// Algorithm and firmware version: a 32-byte text, zero-filled.
void versionText(Firmware& fw, const Command& c) {
    const std::string& text = c.instruction == ins::AlgorithmVersion ? fw.config.algorithmVersion
                                                                     : fw.config.firmwareVersion;
    Bytes field(kVersionTextBytes, 0);
    // A shorter text leaves the rest of the field zero.
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
    fw.send(cc::Ok, field);
}

// As after power-on: buffers and image gone, a password to verify again; the
// flash (library, notepad, parameters) stays. Once up again the module says
// so with the single byte a module sends after power-on; commands that came
// meanwhile are served after it.
void softReset(Firmware& fw, const Command&) {
    // If the acknowledge fails, nothing is reset.
    if (!fw.send(cc::Ok))
        return;
    // All seven slots are cleared, the accumulator (slot 0) among them.
    for (int slot = 0; slot < 7; ++slot) {
        fw.buffers[slot].clear();
        fw.refused[slot] = false;
        fw.stamps[slot] = 0;
    }
    fw.accumulating = false;
    fw.lastFilled = 1;
    // The image buffer is filled white (255) but keeps its size.
    std::fill(fw.image.pixels.begin(), fw.image.pixels.end(), std::uint8_t(255));
    fw.imageValid = false;
    fw.verified = false;
    fw.asleep = false;
    {
        // fw.lock is released only for the wait and taken back at the end of this block.
        Firmware::Unlocked unlocked(fw.lock);
        std::this_thread::sleep_for(kResetTime);
    }
    const std::uint8_t ready[] = {protocol::kReadyByte};
    // The ready byte is written raw, outside any packet.
    fw.writeBytes(ready);
}

// ---- the table ------------------------------------------------------------------

using Handler = void (*)(Firmware&, const Command&);

struct Instruction {
    std::uint8_t code;
    Handler handler;
};

// Some handlers serve two codes and branch on c.instruction.
constexpr Instruction kInstructions[] = {
    {ins::GetImage, getImage},
    {ins::GenChar, genChar},
    {ins::Match, match},
    {ins::Search, search},
    {ins::RegModel, regModel},
    {ins::StoreChar, storeChar},
    {ins::LoadChar, loadChar},
    {ins::UpChar, upChar},
    {ins::DownChar, downChar},
    {ins::UpImage, upImage},
    {ins::DownImage, downImage},
    {ins::DeleteChar, deleteChar},
    {ins::Empty, empty},
    {ins::WriteReg, writeReg},
    {ins::ReadSysPara, readSysPara},
    {ins::SetPwd, setParameterWord},
    {ins::VfyPwd, vfyPwd},
    {ins::GetRandom, getRandom},
    {ins::SetAddr, setParameterWord},
    {ins::ReadInfPage, readInfPage},
    {ins::WriteNotepad, writeNotepad},
    {ins::ReadNotepad, readNotepad},
    {ins::HighSpeedSearch, search}, // the same search, as fast as we go anyway
    {ins::GenBinImage, genBinImage},
    {ins::TemplateNum, templateNum},
    {ins::ReadIndexTable, readIndexTable},
    {ins::GetEnrollImage, getImage},
    {ins::GetImageEx, getImageEx},
    {ins::Cancel, cancel},
    {ins::AutoEnroll, autoEnroll},
    {ins::AutoIdentify, autoIdentify},
    {ins::Sleep, sleep},
    {ins::LedControl, ledControl},
    {ins::ControlLed, controlLedStrip},
    {ins::SoftReset, softReset},
    {ins::LedOn, switchLed},
    {ins::LedOff, switchLed},
    {ins::Handshake, handshake},
    {ins::HandshakeNew, handshake},
    {ins::CheckSensor, checkSensor},
    {ins::AlgorithmVersion, versionText},
    {ins::FirmwareVersion, versionText},
};

// Built at compile time; a code with no entry stays null, and if a code appeared twice the later
// entry would win.
constexpr std::array<Handler, 256> kHandlers = [] {
    std::array<Handler, 256> table{};
    for (const Instruction& i : kInstructions)
        table[i.code] = i.handler;
    return table;
}();

} // namespace

void Module::Firmware::handle(const Packet& p) {
    // Besides data packets and commands for other modules, an empty command is also dropped
    // without an answer.
    if (p.id != PacketId::Command || !forUs(p) || p.content.empty())
        return; // stray data packets and other modules' commands
    const Command command{
        p.content[0], std::span<const std::uint8_t>(p.content.data() + 1, p.content.size() - 1)};
    // Any command addressed to the module wakes it.
    asleep = false;
    // An injected fault replaces the answer before the password check and before the handler.
    if (auto fault = takeFault(command.instruction))
        return applyFault(*fault, command.instruction);
    // VfyPwd is always served, so that a locked module can be unlocked.
    if (command.instruction != ins::VfyPwd && passwordRequired())
        return void(send(cc::PasswordRequired));
    // An instruction code with no handler is answered ReceiveError.
    if (const Handler handler = kHandlers[command.instruction])
        handler(*this, command);
    else
        send(cc::ReceiveError);
}

} // namespace dactyl::module
