// Every text that the library gives a host to act on, in one place: the
// messages it writes into the last-error text and the phase words of the
// record and the progress callback. The hosts take them from here: the
// program includes this file, the bindings load messages.json, which
// bindings/messages_json.cpp writes from it (docs/hosts.md).
#pragma once

#include <array>
#include <cstddef>

namespace linkrate {

// A text with its name in the code, for the data file.
struct NamedText {
    const char* name;
    const char* text;
};

namespace msg {

// One row per message: its name in the code and its text. The named constants
// and the tables kAll and kNamed all come from this one list, so none can miss one.
#define LINKRATE_MESSAGES(X)                                                       \
    X(kSocketStartupFailed, "WSAStartup failed")                                   \
    X(kServerThreadFailed, "Failed to create server listener thread")              \
    X(kServerBindFailed, "Server failed to bind or listen")                        \
    X(kInvalidHostOrPort, "Invalid host or port")                                  \
    X(kCancelled, "Cancelled by user")                                             \
    X(kNoPings, "No pings succeeded")                                              \
    X(kConnectFailed, "Connect to host failed")                                    \
    X(kSendDownloadFailed, "Send download command failed")                         \
    X(kSendUploadFailed, "Send upload command failed")                             \
    X(kOutOfMemory, "Out of memory")                                               \
    X(kAllTestsFailed, "All tests failed")                                         \
    X(kInvalidBaseUrl, "Invalid or empty base_url")                                \
    X(kPingHandleFailed, "Failed to initialize curl easy handle for ping")         \
    X(kPingFailed, "Ping failed against server")                                   \
    X(kDownloadMultiFailed, "Failed to initialize curl multi handle for download") \
    X(kUploadMultiFailed, "Failed to initialize curl multi handle for upload")

#define LINKRATE_TEXT_CONSTANT(name, text) inline constexpr const char* name = text;
#define LINKRATE_TEXT_ROW(name, text) name,
#define LINKRATE_NAMED_ROW(name, text) NamedText{#name, name},

LINKRATE_MESSAGES(LINKRATE_TEXT_CONSTANT)
inline constexpr std::array kAll = {LINKRATE_MESSAGES(LINKRATE_TEXT_ROW)};
inline constexpr std::array kNamed = {LINKRATE_MESSAGES(LINKRATE_NAMED_ROW)};

}  // namespace msg

// The phase words, in the order a run passes them: the record's "phase" and
// the progress callback's `phase`.
#define LINKRATE_PHASES(X)        \
    X(kPhaseIdle, "idle")         \
    X(kPhasePing, "ping")         \
    X(kPhaseDownload, "download") \
    X(kPhaseUpload, "upload")     \
    X(kPhaseComplete, "complete")

LINKRATE_PHASES(LINKRATE_TEXT_CONSTANT)
inline constexpr std::array kAllPhases = {LINKRATE_PHASES(LINKRATE_TEXT_ROW)};
inline constexpr std::array kNamedPhases = {LINKRATE_PHASES(LINKRATE_NAMED_ROW)};

#undef LINKRATE_NAMED_ROW
#undef LINKRATE_TEXT_ROW
#undef LINKRATE_TEXT_CONSTANT
#undef LINKRATE_PHASES
#undef LINKRATE_MESSAGES

// True when every text of `texts` has at most `limit` bytes.
template <std::size_t N>
constexpr bool every_text_fits(const std::array<const char*, N>& texts, std::size_t limit) {
    for (const char* text : texts) {
        std::size_t length = 0;
        while (text[length] != '\0') ++length;
        if (length > limit) return false;
    }
    return true;
}

// The last-error text keeps 511 bytes and the host's copy of it 512: every
// message has to fit whole.
static_assert(every_text_fits(msg::kAll, 511), "a message is longer than the last-error text");

}  // namespace linkrate
