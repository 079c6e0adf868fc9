// The module-driven operations: enroll (0x31) and identify (0x32), with their
// step reports, finger waits and cancel.
#include "module/firmware.h"

namespace dactyl::module {

void Module::Firmware::report(std::uint8_t instruction, std::uint8_t code, std::uint8_t stepCode,
                              unsigned a, unsigned b) {
    Bytes results{stepCode};
    if (instruction == ins::AutoEnroll) {
        results.push_back(static_cast<std::uint8_t>(a));
    } else {
        protocol::putU16(results, a);
        protocol::putU16(results, b);
    }
    send(code, results);
}

void Module::Firmware::finalReport(std::uint8_t instruction, std::uint8_t code, unsigned a,
                                   unsigned b) {
    movedPressWanted = false; // nobody waits for that press any more
    report(instruction, code, step::Final, a, b);
}

// Reads what the host sent meanwhile: a cancel ends the operation.
Module::Firmware::Wait Module::Firmware::pollCancel(std::uint8_t instruction, unsigned press) {
    Packet p;
    while (nextPacket(p, kReadSliceMs)) {
        if (p.id != PacketId::Command || !forUs(p))
            continue;
        if (p.content[0] == ins::Cancel) {
            send(cc::Ok);
            report(instruction, cc::Ok, step::Cancelling, press);
            return Wait::Cancelled;
        }
        // Other commands are not served while the module runs its own sequence.
    }
    return stopping ? Wait::Stopped : Wait::Done;
}

Module::Firmware::Wait Module::Firmware::waitForImage(std::uint8_t instruction, unsigned press) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(config.fingerWaitMs);
    for (;;) {
        const std::uint8_t code = captureImage(false);
        if (code == cc::Ok)
            return Wait::Done;
        if (code != cc::NoFinger)
            return Wait::Failed;
        if (const Wait w = pollCancel(instruction, press); w != Wait::Done)
            return w;
        if (SteadyClock::now() >= deadline)
            return Wait::TimedOut;
    }
}

Module::Firmware::Wait Module::Firmware::waitForLift(std::uint8_t instruction, unsigned press) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(config.fingerWaitMs);
    while (fingerPresent) {
        if (const Wait w = pollCancel(instruction, press); w != Wait::Done)
            return w;
        if (SteadyClock::now() >= deadline)
            return Wait::TimedOut;
    }
    return Wait::Done;
}

void Module::Firmware::autoEnroll(std::span<const std::uint8_t> params) {
    const std::uint8_t me = ins::AutoEnroll;
    if (params.size() < 5)
        return finalReport(me, cc::ReceiveError, 0, 0);
    const unsigned page = protocol::getU16(params.data());
    unsigned presses = params[2] ? params[2] : unsigned(std::max(config.enrollCount, 1));
    const bool overwrite = protocol::getU16(params.data() + 3) & 0x08;
    report(me, cc::Ok, step::Accepted, 0);
    if (page >= flash.library.size())
        return finalReport(me, cc::PageOutOfRange, 0, 0);
    if (!flash.library[page].empty() && !overwrite)
        return finalReport(me, cc::AlreadyEnrolled, 0, 0);

    Bytes merged;
    unsigned failures = 0; // failed presses allowed: as many as presses asked for
    std::uint8_t lastError = cc::Ok;
    for (unsigned press = 1; press <= presses;) {
        report(me, cc::Ok, step::PlaceFinger, press);
        Wait w = waitForImage(me, press);
        if (w == Wait::Done) {
            report(me, cc::Ok, step::ImageTaken, press);
            const fingerprint::Extraction e = engine->extract(image, config.templateBytes);
            report(me, cc::Ok, step::LiftFinger, press);
            w = waitForLift(me, press);
            if (w == Wait::Done) {
                std::uint8_t code = e.code;
                if (code == cc::Ok) {
                    report(me, cc::Ok, step::Merging, press);
                    std::vector<Bytes> parts;
                    if (!merged.empty())
                        parts.push_back(merged);
                    parts.push_back(e.character);
                    fingerprint::Merge m = engine->merge(parts, config.templateBytes, true);
                    code = m.code;
                    if (code == cc::Ok) {
                        merged = std::move(m.templ);
                        ++press;
                        continue;
                    }
                }
                lastError = code;
                // The press is asked for again, now of the finger moved.
                movedPressWanted = code == cc::MoveFingerA || code == cc::MoveFingerB;
                if (++failures > presses)
                    return finalReport(me, lastError, press, 0);
                continue;
            }
        }
        switch (w) {
        case Wait::Cancelled:
            return finalReport(me, kCodeCancelled, press, 0);
        case Wait::TimedOut:
            return finalReport(me, cc::Timeout, press, 0);
        case Wait::Failed:
            if (++failures > presses)
                return finalReport(me, cc::CaptureFailed, press, 0);
            continue;
        default:
            return; // stopping
        }
    }
    report(me, cc::Ok, step::Checking, presses);
    if (config.duplicateCheck) {
        // The same finger at another page would make a search ambiguous.
        const int limit = engine->threshold(flash.parameters.securityLevel, true);
        for (const auto& found :
             {bestMatch(merged, 0, page), bestMatch(merged, page + 1, flash.library.size())})
            if (found && found->score >= 0 && found->score >= limit)
                return finalReport(me, cc::AlreadyEnrolled, presses, 0);
    }
    report(me, cc::Ok, step::Storing, presses);
    Bytes previous = flash.library[page];
    flash.library[page] = merged;
    if (!persist()) {
        flash.library[page] = std::move(previous);
        return finalReport(me, cc::FlashError, presses, 0);
    }
    fillBuffer(1, merged);
    finalReport(me, cc::Ok, presses, 0);
}

void Module::Firmware::autoIdentify(std::span<const std::uint8_t> params) {
    const std::uint8_t me = ins::AutoIdentify;
    if (params.size() < 5)
        return finalReport(me, cc::ReceiveError, 0, 0);
    const int level = params[0] >= 1 && params[0] <= 5 ? params[0] : flash.parameters.securityLevel;
    const unsigned page = protocol::getU16(params.data() + 1);
    const bool oneToOne = page != 0xFFFF;
    report(me, cc::Ok, step::Accepted, 0);
    if (oneToOne && page >= flash.library.size())
        return finalReport(me, cc::PageOutOfRange, page, 0);
    if (oneToOne && flash.library[page].empty())
        return finalReport(me, cc::BadTemplate, page, 0);

    constexpr unsigned kTries = 3;
    for (unsigned attempt = 1;; ++attempt) {
        report(me, cc::Ok, step::PlaceFinger, 1);
        const Wait w = waitForImage(me, 1);
        if (w == Wait::Cancelled)
            return finalReport(me, kCodeCancelled, 0, 0);
        if (w == Wait::TimedOut)
            return finalReport(me, cc::Timeout, 0, 0);
        if (w == Wait::Stopped)
            return;
        if (w == Wait::Failed) {
            if (attempt >= kTries)
                return finalReport(me, cc::CaptureFailed, 0, 0);
            continue;
        }
        report(me, cc::Ok, step::ImageTaken, 1);
        const fingerprint::Extraction e = engine->extract(image, config.templateBytes);
        if (e.code != cc::Ok) {
            if (attempt >= kTries)
                return finalReport(me, e.code, 0, 0);
            continue;
        }
        fillBuffer(1, e.character);
        report(me, cc::Ok, step::Searching, 0);
        if (oneToOne) {
            const int s = engine->score(e.character, flash.library[page]);
            return finalReport(me, s >= engine->threshold(level, false) ? cc::Ok : cc::NoMatch,
                               page, unsigned(std::max(s, 0)));
        }
        const auto best = bestMatch(e.character, 0, flash.library.size());
        if (best && best->score >= 0 && best->score >= engine->threshold(level, true))
            return finalReport(me, cc::Ok, unsigned(best->page), unsigned(best->score));
        return finalReport(me, cc::NotFound, 0, 0);
    }
}

} // namespace dactyl::module
