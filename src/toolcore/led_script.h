#pragma once
// LED test scripts (BLN_TestCode.txt): tokens separated by white space.
//   SL<ms>    a pause of <ms> milliseconds (no digits: 0)
//   ;word     a comment word, echoed and not sent
//   other     part of a command; consecutive ones are joined with spaces
// A command is sent when a pause, a comment or the end of the file follows.
#include <string>
#include <string_view>
#include <vector>

namespace dactyl::toolcore {

// Longest token and longest joined command a script may hold.
inline constexpr std::size_t kLedScriptTokenChars = 199;

struct LedScriptStep {
    enum class Kind { Send, Pause, Comment };
    Kind kind = Kind::Send;
    std::string text; // Send: " tok tok ..." (each token after a space); Comment: the token
    int ms = 0;       // Pause
};

struct LedScript {
    std::vector<LedScriptStep> steps;
    // Set when a token or a joined command is longer than kLedScriptTokenChars;
    // `steps` is then empty and nothing of the script may run.
    bool tooLong = false;
};

LedScript ParseLedScript(std::string_view text);

// What running a script needs from its caller.
class LedScriptHost {
public:
    virtual ~LedScriptHost() = default;
    // Sends one command text; false stops the script.
    virtual bool send(const std::string& command) = 0;
    // Waits; false when the run was cancelled meanwhile.
    virtual bool pause(int ms) = 0;
    // Console output.
    virtual void print(const std::string& text) = 0;
};

enum class LedScriptEnd { Finished, Stopped, Cancelled };

// Prints "------------------------", runs the steps ("\nCMD:%s" before each
// send, "\nSleep(%d)" before each pause, " %s" for each comment), prints
// "\n". Stopped when a send failed.
LedScriptEnd RunLedScript(const LedScript& script, LedScriptHost& host);

} // namespace dactyl::toolcore
