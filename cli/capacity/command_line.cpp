#include "capacity/command_line.h"

#include <fmt/format.h>

#include "args/url.h"
#include "args/usage.h"

namespace linkrate_cli {
namespace {

constexpr const char* kCapacityNotes =
    "The method follows draft-ietf-ippm-responsiveness-08. The server must serve the "
    "configuration document GET /.well-known/nq (JSON naming large_download_url, "
    "small_download_url and upload_url), the large object, the 1-byte object and the upload "
    "sink; URL is the server's address (its path is not used) or the document's own URL.\n"
    "Per direction, one load-generating connection starts and one more is added each second "
    "until the goodput's moving average over the last four seconds is stable (standard "
    "deviation within 5 %), up to 16; latency probes run beside the load: on new connections "
    "(foreign) and, over HTTP/2 with TLS, on the load's own connections (self). A direction "
    "ends once goodput and responsiveness are both stable, or at --max-seconds. Goodput is "
    "the final four-second window's, in Mbit/s; RPM is round trips per minute under load; "
    "the confidence (low, medium, high) says how far to trust them.\n"
    "capacity exits 0 when both directions measured, 1 when the server lacks what the test "
    "needs or a direction failed, 130 or 143 when stopped (after printing what was "
    "measured).\n";

}  // namespace

void CapacityCommandLine::add(CLI::App& app) {
    command_ = app.add_subcommand(
        "capacity",
        "Capacity and responsiveness (RPM) under working conditions against a responsiveness "
        "server");
    command_->add_option("url", url_, "The server's URL (http:// or https://)")->required();
    command_->add_flag("--parallel", parallel_,
                       "Load both directions at once instead of one after the other");
    command_
        ->add_option("--max-seconds", seconds_,
                     fmt::format("The cap per direction in seconds, 1 to {} (default {})",
                                 kCapacityMaxSeconds, kCapacityDefaultSeconds))
        ->type_name("N");
    command_->add_flag("--json", out_.json,
                       "Print one JSON object on stdout, units in its key names, and nothing "
                       "else");
    command_->add_flag("-q,--quiet", out_.quiet,
                       "Nothing on stdout but --json output, and no progress");
    command_->add_flag("--no-progress", out_.no_progress, "No progress line on stderr");
    command_->footer(kCapacityNotes);
    command_->add_flag("--no-wait", no_wait_, kNoWaitHelp);
}

CapacityRequest CapacityCommandLine::finish() const {
    if (out_.csv || out_.json_all || out_.csv_all) {
        throw UsageError{"capacity prints a table or --json"};
    }
    if (url_.empty()) throw UsageError{"the URL is empty"};
    if (!is_http_url(url_)) throw UsageError{not_http_url_error(url_)};
    if (seconds_ < 1 || seconds_ > kCapacityMaxSeconds) {
        throw UsageError{fmt::format("--max-seconds must be from 1 to {}, not {}",
                                     kCapacityMaxSeconds, seconds_)};
    }
    return {url_, parallel_, seconds_, no_wait_};
}

}  // namespace linkrate_cli
