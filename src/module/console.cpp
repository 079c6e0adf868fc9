/*
 * Turns operator console lines into actions on a Module, and cuts raw console input into bounded
 * lines. runConsoleCommand splits a line on whitespace, dispatches on the first word, checks the
 * argument count, and reads numbers through parseNumber before calling the module. Every rejected
 * line comes back with ok false and text starting "error: ". Synthetic finger sources live in a
 * process-wide, mutex-guarded table keyed by finger and seed, which also remembers the last one
 * placed for `moved`; `image` clears that memory. ConsoleLines keeps an unfinished line in
 * pending_ between feed calls.
 */
#include "module/console.h"

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace dactyl::module {
namespace {

// A number in the given base; "0x" is accepted in front of hexadecimal ones.
bool parseNumber(std::string text, int base, long max, long& out) {
    // Needs more than two characters, so "0x1F" becomes "1F", while a bare "0x" is left as it is
    // and then fails to parse.
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    long value = 0;
    // The whole text must be consumed, so "12z" is refused. A leading '-' does parse, which is why
    // negative values are rejected separately. Values beyond long's range come back as an error
    // code.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0 ||
        value > max)
        return false;
    out = value;
    return true;
}

// One source per finger for the process, so a finger placed again gives the
// next impression, as a real finger never lands the same way twice. The
// synthetic finger placed last is the one `moved` places again; an image
// placed since leaves nothing to move.
struct PlacedFingers {
    std::mutex mutex;
    std::map<std::pair<int, std::uint32_t>, std::shared_ptr<FingerSource>> sources;
    std::shared_ptr<FingerSource> last;
};

PlacedFingers& placedFingers() {
    static PlacedFingers placed;
    return placed;
}

std::shared_ptr<FingerSource> fingerSource(int finger, std::uint32_t seed) {
    PlacedFingers& placed = placedFingers();
    std::lock_guard lock(placed.mutex);
    // operator[] inserts an empty entry for a new finger and seed, and the entry is filled on
    // first use. A repeated `finger N` gets the same object back, so its impressions continue
    // rather than restart.
    auto& source = placed.sources[{finger, seed}];
    if (!source)
        source = syntheticFinger(finger, seed);
    return placed.last = source;
}

std::shared_ptr<FingerSource> lastFinger(bool forget = false) {
    PlacedFingers& placed = placedFingers();
    std::lock_guard lock(placed.mutex);
    // With forget, last is swapped out for null and the old value is returned, so a following
    // `moved` reports that there is no finger to move.
    return forget ? std::exchange(placed.last, nullptr) : placed.last;
}

ConsoleReply error(std::string text) {
    return {false, false, "error: " + std::move(text)};
}

} // namespace

// Whitespace splitting also drops a trailing '\r'. A blank line yields ok with empty text and no
// action.
ConsoleReply runConsoleCommand(Module& module, const std::string& line, std::uint32_t seed) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return {true, false, ""};
    const std::string& verb = words[0];
    const std::size_t args = words.size() - 1;

    if (verb == "quit" && args == 0)
        return {true, true, "ok"};
    if (verb == "lift" && args == 0) {
        module.liftFinger();
        return {true, false, "ok"};
    }
    if (verb == "finger") {
        long finger = 0;
        // Accepts decimal 0 to 1,000,000, so the int cast below cannot overflow.
        if (args != 1 || !parseNumber(words[1], 10, 1'000'000, finger))
            return error("usage: finger N (N = 0, 1, 2 ...)");
        module.placeFinger(fingerSource(int(finger), seed));
        return {true, false, "ok"};
    }
    if (verb == "moved") {
        // The finger placed last, at its next impression: the moved press an
        // enrollment asks for (0x46, 0x47).
        if (args != 0)
            return error("usage: moved (places the last finger N again, moved)");
        // last is read without being cleared, so `moved` can be repeated, each time giving that
        // finger's next impression.
        auto source = lastFinger();
        if (!source)
            return error("no finger to move: place one with finger N first");
        module.placeFinger(std::move(source));
        return {true, false, "ok"};
    }
    if (verb == "image") {
        // The path is the rest of the line, so names with spaces work.
        const auto at = line.find("image") + 5;
        const auto start = line.find_first_not_of(" \t", at);
        const auto end = line.find_last_not_of(" \t\r\n");
        if (start == std::string::npos || end < start)
            return error("usage: image PATH");
        const std::string path = line.substr(start, end - start + 1);
        std::string why;
        auto source = bmpFingers(path, &why);
        // Failure is judged by `why`, not by the returned pointer, which bmpFingers returns in
        // every case.
        if (!why.empty())
            return error(why);
        // Forgets the synthetic finger so that a later `moved` cannot press it over this image.
        lastFinger(true);
        module.placeFinger(std::move(source));
        return {true, false, "ok"};
    }
    if (verb == "auto") {
        if (args != 1 || (words[1] != "on" && words[1] != "off"))
            return error("usage: auto on|off");
        module.setAutoPress(words[1] == "on");
        return {true, false, "ok"};
    }
    if (verb == "fail") {
        if (args < 1 || args > 3)
            return error("usage: fail CODE|silent|corrupt|drop [COUNT] [INSTRUCTION]");
        Fault fault;
        long value = 0;
        // The keywords are tested before the hexadecimal parse. "fail 1 3 20" injects code 01 for
        // three commands of instruction 20.
        if (words[1] == "silent")
            fault.kind = FaultKind::Silence;
        else if (words[1] == "corrupt")
            fault.kind = FaultKind::Corrupt;
        else if (words[1] == "drop")
            fault.kind = FaultKind::Drop;
        else if (parseNumber(words[1], 16, 0xFF, value))
            fault.code = std::uint8_t(value);
        else
            return error("bad code '" + words[1] + "' (hexadecimal 00..FF)");
        if (args >= 2) {
            // `value` is reused for each field. A count of 0 is refused here because parseNumber
            // allows it.
            if (!parseNumber(words[2], 10, 1'000'000, value) || value == 0)
                return error("bad count '" + words[2] + "' (1 or more)");
            fault.count = int(value);
        }
        if (args == 3) {
            if (!parseNumber(words[3], 16, 0xFF, value))
                return error("bad instruction '" + words[3] + "' (hexadecimal 00..FF)");
            fault.instruction = std::uint8_t(value);
        }
        module.injectFault(fault);
        return {true, false, "ok"};
    }
    // The whole line is echoed back, not only the verb.
    return error("unknown command '" + line +
                 "' (finger N, moved, image PATH, lift, auto on|off, "
                 "fail CODE [COUNT] [INSTRUCTION], quit)");
}

// Splits on '\n' and leaves any '\r' in place. A line that would pass kMaxLineBytes is reported
// once as tooLong and then dropped up to its newline. For example, with 4000 bytes pending, a
// 200-byte piece reports the line, clears pending_ and skips until the next '\n'.
std::vector<ConsoleLines::Line> ConsoleLines::feed(std::string_view bytes) {
    std::vector<Line> lines;
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, nl);
        bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
        // The limit is checked before appending, so pending_ never holds more than kMaxLineBytes.
        if (!skipping_ && pending_.size() + piece.size() > kMaxLineBytes) {
            lines.push_back({{}, true});
            pending_.clear();
            skipping_ = true;
        }
        if (!skipping_)
            pending_.append(piece);
        // Without a newline the piece waits in pending_, or is discarded while skipping, until a
        // later feed brings the line end.
        if (nl == std::string_view::npos)
            break;
        if (!skipping_)
            lines.push_back({std::exchange(pending_, {}), false});
        // The newline ends any skipped line, so the next piece starts fresh.
        skipping_ = false;
    }
    return lines;
}

ConsoleReply lineTooLong() {
    return error("line longer than " + std::to_string(ConsoleLines::kMaxLineBytes) +
                 " bytes, ignored");
}

} // namespace dactyl::module
