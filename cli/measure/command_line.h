// The quick tests' sub-commands on the command line: serve, ping, download,
// upload, lan, internet and demo, with their options and checks.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "args/command.h"
#include "args/endpoint.h"
#include "args/output_options.h"

namespace linkrate_cli {

// What one of them asks for, checked.
struct MeasureRequest {
    Command command = Command::lan;  // serve, lan (ping, download, upload, lan), internet or demo
    LanTest lan_test = LanTest::full;
    Endpoint endpoint;  // the LAN tests' target
    int port = 0;       // the port that `serve` listens on
    std::string url;    // the internet test's base URL
    // The ping count for `ping`, else the transfer duration in ms; both at
    // least 1.
    int count_or_duration = 0;
    // --record: the run is appended to the history in `store_path` (empty:
    // the default), with its target as given.
    bool record = false;
    std::string store_path;
    std::string given_target;
    bool no_wait = false;
};

class MeasureCommandLine {
public:
    // The output options are the program's, shared with the options before
    // the sub-command.
    MeasureCommandLine(OutputOptions& out, bool& no_loaded) : out_(out), no_loaded_(no_loaded) {}

    // Declares serve, ping, download, upload, lan and internet; demo comes
    // apart, since the help lists it after capacity.
    void add_tests(CLI::App& app);
    void add_demo(CLI::App& app);

    bool parsed() const;
    // Checks what was parsed; throws UsageError.
    MeasureRequest finish() const;

private:
    void add_record_options(CLI::App* command);
    Endpoint endpoint() const;

    OutputOptions& out_;
    bool& no_loaded_;
    CLI::App* serve_ = nullptr;
    CLI::App* ping_ = nullptr;
    CLI::App* download_ = nullptr;
    CLI::App* upload_ = nullptr;
    CLI::App* lan_ = nullptr;
    CLI::App* internet_ = nullptr;
    CLI::App* demo_ = nullptr;
    std::string serve_port_;
    std::string target_;
    int count_ = 5;
    int duration_ms_ = 2000;
    bool record_ = false;
    std::string store_path_;
    bool no_wait_ = false;
};

}  // namespace linkrate_cli
