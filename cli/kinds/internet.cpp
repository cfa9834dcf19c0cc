#include "kinds/internet.h"

#include "args/url.h"
#include "measure/commands.h"
#include "measure/record.h"
#include "tarnwell/linkrate.h"

namespace linkrate_cli {
namespace {

constexpr const char* kName = "internet";

bool check(const std::string& text, Endpoint&, std::string& error) {
    if (is_http_url(text)) return true;
    error = not_http_url_error(text);
    return false;
}

KindRun run(const MonitorTarget& target, int, const std::string& version) {
    OutputOptions out;
    out.quiet = true;
    Measured measured = measure_internet(target.target, out);
    linkrate_cleanup();
    return {run_row(measured.run, kName, target.target, version), std::move(measured.shown.errors)};
}

}  // namespace

TargetKind internet_kind() {
    using std::chrono::seconds;
    return {
        .name = kName,
        .option = "--internet",
        .value_name = "URL",
        .option_help = "An internet target, the base URL of an HTTP speed-test server (repeatable)",
        .recorded_by = [](Command command) { return command == Command::internet; },
        .check = check,
        .host = [](const MonitorTarget& target) { return url_host(target.target); },
        // A server on the internet is someone else's.
        .remote_minimum_seconds = 300,
        .remote_minimum_why = "with internet targets",
        .probe_min_interval = seconds(60),
        // Ten requests and two 3 s transfers, with room for the set-up.
        .probe_estimate = seconds(9),
        .run = run,
    };
}

}  // namespace linkrate_cli
