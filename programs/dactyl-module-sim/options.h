#pragma once
// The simulator's command line: what it serves on and how the module is set up.
#include "module/module.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dactyl::sim {

struct Options {
    std::string port;      // empty = a new pseudo-terminal
    std::string traceFile; // --trace: record the line's traffic as pcapng
    module::ModuleConfig config;
    // Given explicitly: they replace what a state file brought back.
    std::optional<int> baudMultiple, packetSize;
    std::optional<std::uint32_t> password, address;
    fingerprint::ImpressionProfile fingers = fingerprint::ImpressionProfile::Standard;
};

struct ParsedOptions {
    std::optional<Options> options; // nullopt: see error, or help
    bool help = false;              // --help: print usage() and stop
    std::string error;              // what was wrong (with the usage when it helps)
    std::vector<std::string> warnings;
};

const char* usage();

// Reads the arguments after the program name. Reads the --password-file
// (a small regular file that only its owner may read) but nothing else.
ParsedOptions parseOptions(const std::vector<std::string>& args);

} // namespace dactyl::sim
