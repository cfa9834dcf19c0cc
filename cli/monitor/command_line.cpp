/*
 * Defines the monitor subcommand's options on a CLI11 app and, after parsing, checks them into a
 * MonitorRequest. add must run first: it creates the subcommand and one option per target kind.
 * targets later reads back the parse order of those options to rebuild the targets in command-line
 * order. finish validates each setting in turn, throws UsageError with a message that names the
 * option, and fills a copy of the parsed MonitorOptions.
 */
#include "monitor/command_line.h"

#include <fmt/format.h>

#include "args/usage.h"
#include "kinds/kinds.h"

namespace linkrate_cli {
namespace {

constexpr const char* kMonitorNotes =
    "The first round starts at once; each later one starts EVERY after the one before was "
    "due, put off by a random share of up to a tenth of EVERY, so that monitors started "
    "together do not meet a server at the same second. The targets of a round run one after "
    "another, in the order given, each under the machine's test lock, and every run is "
    "recorded in the run history, failed and stopped ones too. A line per run on stdout: "
    "start (UTC), kind, target, outcome, seconds taken, then the figures or the failure.\n"
    "The shortest EVERY: 1s when every target is on this machine (127.0.0.0/8, localhost, "
    "::1) or in the lab range 198.18.0.0/15, else 10s with only LAN targets, else 5m.\n"
    "An alert fires once a target breached a threshold in N runs in a row (a failed run "
    "breaches every threshold; a stopped one counts for nothing), and a recovery once it kept "
    "to it in N runs in a row after that: a line on stderr each, and the --on-alert command "
    "(/bin/sh -c; cmd /c on Windows; ended after 30 s) with LINKRATE_ALERT_STATE (alert or "
    "recovered), LINKRATE_ALERT_TARGET, _KIND, _RULE, _VALUE (empty for a failed run), "
    "_RUNS, _TIME (UTC) and _OUTCOME in its environment.\n"
    "monitor exits 0 after --rounds; 3 when the run history cannot be opened (before any "
    "run), or when a run could not be recorded (the monitor goes on and says so); 4 when the "
    "machine's test lock cannot be used; 130 or 143 when stopped, after recording the run it "
    "stopped.\n";

// "--lan HOST[:PORT] or --internet URL": every kind's option.
std::string target_options_text() {
    // Joins with commas and puts "or" before the last: three kinds give "A, B or C", two give "A
    // or B", one gives just "A".
    const auto kinds = target_kinds();
    std::string text;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0) text += i + 1 == kinds.size() ? " or " : ", ";
        text += fmt::format("{} {}", kinds[i].option, kinds[i].value_name);
    }
    return text;
}

}  // namespace

void MonitorCommandLine::add(CLI::App& app) {
    command_ = app.add_subcommand("monitor",
                                  "Run tests on a schedule, record them, and alert on thresholds");
    // One value per option, so that the order in which they were parsed is
    // the order of the targets.
    kind_options_.reserve(target_kinds().size());
    for (const TargetKind& kind : target_kinds()) {
        // kind_options_ was reserved to the number of kinds so that emplace_back never
        // reallocates. CLI11 binds entry.values by reference, and a reallocation would leave that
        // binding pointing into freed storage.
        KindOption& entry = kind_options_.emplace_back(KindOption{kind.name, nullptr, {}});
        entry.option = command_->add_option(kind.option, entry.values, kind.option_help)
                           ->type_name(kind.value_name)
                           ->allow_extra_args(false);
    }
    command_
        ->add_option("--every", every_,
                     "The period: a number and s, m, h or d (default 1h); at least 10s with LAN "
                     "targets, 5m with internet targets, 1s when every target is on this machine "
                     "or in 198.18.0.0/15")
        ->type_name("DURATION");
    // rounds_ is read only when --rounds was given, so its default of 0 never reaches the options.
    command_->add_option("--rounds", rounds_, "Stop after N rounds (default: run until stopped)")
        ->type_name("N");
    command_
        ->add_option("--duration", watch_.duration_ms,
                     "Milliseconds per transfer of a LAN target, 1 or more (default 2000)")
        ->type_name("MS");
    command_
        ->add_option(
            "--alert", alerts_,
            std::string("Alert when a figure breaches a threshold (repeatable): ") + kAlertForms)
        ->type_name("RULE");
    command_
        ->add_option("--alert-after", watch_.alert_after,
                     "The runs in a row that make an alert or a recovery (default 3)")
        ->type_name("N");
    command_->add_option("--on-alert", watch_.on_alert, "Run CMD on each alert and recovery")
        ->type_name("CMD");
    command_
        ->add_option("--keep", keep_,
                     "After each round, remove runs older than AGE from the history: a number "
                     "and s, m, h, d or w")
        ->type_name("AGE");
    command_
        ->add_option("--listen", listen_,
                     std::string("Serve /metrics, /probe and the history's page over HTTP at "
                                 "ADDR:PORT (") +
                         kListenForms + "; loopback unless another address is written out)")
        ->type_name("ADDR:PORT");
    command_->add_option("--store", store_path_, kStoreHelp)->type_name("PATH");
    command_->footer(kMonitorNotes);
    command_->add_flag("--no-wait", no_wait_,
                       "Skip a run at once, with a line on stderr, when another linkrate test on "
                       "this machine is under way, instead of waiting up to 60 s for it to end");
}

// parse_order lists an option once per occurrence, and next[k] walks kind k's values in step with
// it. For example, --lan a --internet u --lan b gives a, u, b.
std::vector<MonitorTarget> MonitorCommandLine::targets() const {
    std::vector<std::size_t> next(kind_options_.size(), 0);
    std::vector<MonitorTarget> targets;
    for (const CLI::Option* option : command_->parse_order()) {
        for (std::size_t k = 0; k < kind_options_.size(); ++k) {
            const KindOption& entry = kind_options_[k];
            if (option != entry.option || next[k] >= entry.values.size()) continue;
            std::string error;
            auto target = monitor_target(entry.kind, entry.values[next[k]++], error);
            // The first invalid target throws at once, and no targets are returned.
            if (!target) throw UsageError{error};
            targets.push_back(*target);
        }
    }
    return targets;
}

MonitorRequest MonitorCommandLine::finish() const {
    // Checked first: output for scripts is refused before any other setting is looked at.
    if (out_.for_scripts()) {
        throw UsageError{"monitor prints a line per run: --json and --csv are for the tests"};
    }
    check_store_option(*command_, store_path_);
    // Works on a copy, so finish stays const and gives the same result each time it is called.
    MonitorOptions watch = watch_;
    watch.targets = targets();
    if (watch.targets.empty()) {
        throw UsageError{"monitor needs a target: " + target_options_text()};
    }
    // parse_every gives nothing for text it cannot read; the message quotes the raw text.
    const auto period = parse_every(every_);
    if (!period) {
        throw UsageError{
            "--every takes a number and a unit, s, m, h or d (30s, 10m, 1h, 1d), not '" + every_ +
            "'"};
    }
    // The minimum depends on the targets, so they are parsed before the period is checked against
    // it.
    const EveryMinimum minimum = every_minimum(watch.targets);
    if (*period < minimum.seconds) {
        throw UsageError{fmt::format("--every {} is below the minimum of {} {}", every_,
                                     period_text(minimum.seconds), minimum.why)};
    }
    watch.every_seconds = *period;
    // count is used rather than rounds_ != 0, so that an explicit --rounds 0 reaches the check
    // instead of reading as the default.
    if (command_->count("--rounds") > 0) {
        check_at_least_one("--rounds", rounds_);
        watch.rounds = rounds_;
    }
    // These two are checked whether given or not, so their defaults in watch_ must pass too.
    check_at_least_one("--duration", watch.duration_ms);
    check_at_least_one("--alert-after", watch.alert_after);
    // Rules keep their command-line order, and the first unreadable one stops the parse.
    for (const std::string& text : alerts_) {
        auto rule = parse_alert_rule(text);
        if (!rule) {
            throw UsageError{
                fmt::format("--alert '{}' is not a threshold: use {}", text, kAlertForms)};
        }
        watch.alerts.push_back(*rule);
    }
    // An --on-alert given with an empty string is caught here, since count sees the option even
    // though its value is empty.
    if (command_->count("--on-alert") > 0 && watch.on_alert.empty()) {
        throw UsageError{"--on-alert needs a command"};
    }
    if (command_->count("--keep") > 0) {
        watch.keep_seconds = age_or_throw("--keep", keep_, "30d: the last thirty days");
    }
    if (command_->count("--listen") > 0) {
        std::string error;
        // The address is parsed only when given; otherwise watch.listen stays as it was in watch_.
        watch.listen = parse_listen_address(listen_, error);
        if (!watch.listen) throw UsageError{error};
    }
    return {watch, store_path_, no_wait_};
}

}  // namespace linkrate_cli
