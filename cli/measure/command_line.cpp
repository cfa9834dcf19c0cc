#include "measure/command_line.h"

#include <fmt/format.h>

#include "args/url.h"
#include "args/usage.h"

namespace linkrate_cli {
namespace {

constexpr const char* kInternetRequests =
    "The server must answer three requests: GET URL/empty (latency), "
    "GET URL/garbage?ckSize=25 (download) and POST URL/empty (upload); "
    "a reply outside 2xx counts nothing. URL begins with http:// or https://.\n";

constexpr const char* kLanTarget = "HOST[:PORT], an IPv4 address or a host name";

}  // namespace

void MeasureCommandLine::add_tests(CLI::App& app) {
    serve_port_ = std::to_string(kDefaultPort);
    serve_ = app.add_subcommand("serve", "Run the built-in test server until Ctrl-C");
    serve_->add_option("--port", serve_port_,
                       fmt::format("TCP port, 1 to 65535 (default {})", kDefaultPort));
    serve_->add_flag("-q,--quiet", out_.quiet, "Print nothing on stdout");

    const auto default_port_note = fmt::format(" (default port {})", kDefaultPort);
    ping_ = app.add_subcommand("ping", "Latency to a LAN server" + default_port_note);
    ping_->add_option("target", target_, kLanTarget)->required();
    ping_->add_option("--count", count_, "Number of pings, 1 or more (default 5)");
    add_output_options(ping_, out_, no_loaded_);
    ping_->add_flag("--no-wait", no_wait_, kNoWaitHelp);

    auto add_transfer = [&](const char* name, const char* what) {
        auto* command = app.add_subcommand(name, what + default_port_note);
        command->add_option("target", target_, kLanTarget)->required();
        command->add_option("--duration", duration_ms_,
                            "Milliseconds per transfer, 1 or more (default 2000)");
        add_output_options(command, out_, no_loaded_);
        return command;
    };
    download_ = add_transfer("download", "Download throughput from a LAN server");
    download_->add_flag("--no-wait", no_wait_, kNoWaitHelp);
    upload_ = add_transfer("upload", "Upload throughput to a LAN server");
    upload_->add_flag("--no-wait", no_wait_, kNoWaitHelp);
    lan_ = add_transfer("lan", "Full LAN test: ping, download and upload");
    add_record_options(lan_);

    internet_ = app.add_subcommand("internet", "Internet test against an HTTP speed-test server");
    internet_->add_option("url", target_, "Base URL of the server")->required();
    internet_
        ->add_option("--ticks", out_.ticks_path,
                     "Write every progress report as a JSON line to FILE")
        ->type_name("FILE");
    add_output_options(internet_, out_, no_loaded_);
    internet_->footer(kInternetRequests);
    add_record_options(internet_);
}

void MeasureCommandLine::add_demo(CLI::App& app) {
    demo_ = app.add_subcommand(
        "demo", "Start the built-in server on a free loopback port and run the full LAN test");
    demo_->add_option("--duration", duration_ms_,
                      "Milliseconds per transfer, 1 or more (default 2000)");
    add_output_options(demo_, out_, no_loaded_);
    add_record_options(demo_);
}

// --record and --store, then --no-wait, for the tests whose runs can be
// recorded.
void MeasureCommandLine::add_record_options(CLI::App* command) {
    command->add_flag("--record", record_,
                      "Append the run to the run history (see 'linkrate history'), also "
                      "when it failed or was stopped");
    command
        ->add_option("--store", store_path_,
                     std::string(kStoreHelp) + "; its folders are made when missing")
        ->type_name("PATH");
    command->add_flag("--no-wait", no_wait_, kNoWaitHelp);
}

bool MeasureCommandLine::parsed() const {
    for (const CLI::App* command : {serve_, ping_, download_, upload_, lan_, internet_, demo_}) {
        if (command != nullptr && command->parsed()) return true;
    }
    return false;
}

Endpoint MeasureCommandLine::endpoint() const {
    std::string error;
    auto endpoint = parse_endpoint(target_, error);
    if (!endpoint) throw UsageError{error};
    return *endpoint;
}

MeasureRequest MeasureCommandLine::finish() const {
    for (const CLI::App* command : {lan_, internet_, demo_})
        check_store_option(*command, store_path_);
    const bool store_given =
        lan_->count("--store") + internet_->count("--store") + demo_->count("--store") > 0;
    if (store_given && !record_) {
        throw UsageError{"--store names the file that --record writes: add --record"};
    }
    MeasureRequest what;
    if (serve_->parsed()) {
        if (out_.for_scripts()) {
            throw UsageError{"serve prints no results: --json and --csv are for the tests"};
        }
        auto port = parse_port(serve_port_);
        if (!port) {
            throw UsageError{"port must be a number from 1 to 65535, not '" + serve_port_ + "'"};
        }
        what.command = Command::serve;
        what.port = *port;
        return what;
    }
    if (ping_->parsed()) check_at_least_one("--count", count_);
    if (!ping_->parsed() && !internet_->parsed()) check_at_least_one("--duration", duration_ms_);
    if (internet_->parsed() && target_.empty()) throw UsageError{"the URL is empty"};
    if (internet_->parsed() && !is_http_url(target_)) {
        throw UsageError{not_http_url_error(target_)};
    }
    if (!internet_->parsed() && !demo_->parsed()) what.endpoint = endpoint();

    what.record = record_;
    what.no_wait = no_wait_;
    what.store_path = store_path_;
    what.given_target = target_;
    what.count_or_duration = ping_->parsed() ? count_ : duration_ms_;
    if (ping_->parsed()) what.lan_test = LanTest::ping;
    if (download_->parsed()) what.lan_test = LanTest::download;
    if (upload_->parsed()) what.lan_test = LanTest::upload;
    if (internet_->parsed()) {
        what.command = Command::internet;
        what.url = target_;
        what.count_or_duration = 0;
    }
    if (demo_->parsed()) what.command = Command::demo;
    return what;
}

}  // namespace linkrate_cli
