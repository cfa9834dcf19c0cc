// The kinds of target that runs are made against: one entry each, and every
// place that names, checks, runs or serves a target of some kind reads it
// (the monitor's options and rounds, /probe, history --kind, --record). A
// new kind is an entry in kinds.cpp and a file of its own beside lan.cpp;
// a kind whose runs are stored also needs a step in the store's migrations
// that lets its name into the runs table.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "args/command.h"
#include "args/endpoint.h"
#include "store/store.h"

namespace linkrate_cli {

// A target as the monitor and /probe take it.
struct MonitorTarget {
    std::string kind;    // its kind's name
    std::string target;  // as given: HOST[:PORT] or the URL
    Endpoint endpoint;   // a LAN target's
};

// One run of a target, printed nowhere: its row for the history, and the
// failure lines as the commands print them (the first with the cause the
// program found out).
struct KindRun {
    store::RunRow row;
    std::vector<std::string> errors;
};

struct TargetKind {
    // As stored, and as history --kind and /probe?kind= take it.
    const char* name;
    // The monitor's option for a target of this kind, its value's form and
    // its help.
    const char* option;
    const char* value_name;
    const char* option_help;
    // Whether a run of `command` recorded with --record is of this kind.
    bool (*recorded_by)(Command command);
    // Checks `text` as a target of this kind, filling `endpoint` where the
    // kind has one; false, with `error` set to why, when it is not one.
    bool (*check)(const std::string& text, Endpoint& endpoint, std::string& error);
    // The host the target names (a URL's without brackets, user or port).
    std::string (*host)(const MonitorTarget& target);
    // The shortest period between the monitor's rounds with a target of
    // this kind that is neither on this machine nor in the lab range, and
    // the words that say so.
    std::int64_t remote_minimum_seconds;
    const char* remote_minimum_why;
    // /probe: the shortest time between two runs of one target (a cached
    // result is served within it), and how long a run is expected to take
    // before one has shown it.
    std::chrono::milliseconds probe_min_interval;
    std::chrono::milliseconds probe_estimate;
    // Runs the target once, linkrate_init() to linkrate_cleanup(), without
    // progress and with the loaded-latency probes; a LAN transfer takes
    // `duration_ms`. `version` is the program's, for the row.
    KindRun (*run)(const MonitorTarget& target, int duration_ms, const std::string& version);
};

// Every kind, in the order the help and the messages name them.
std::span<const TargetKind> target_kinds();

// The kind named `name`; null when there is none.
const TargetKind* find_kind(std::string_view name);

// The kind of the runs that `command` records with --record.
const TargetKind& kind_recorded_by(Command command);

// The kinds' names ("lan", "internet"), and as messages list them, joined by
// `last` before the final one ("lan or internet").
std::vector<std::string> kind_names();
std::string kind_names_text(const char* last);

// The target `text` of the kind named `kind` as the command line takes it;
// nothing, with `error` set to why, for anything else.
std::optional<MonitorTarget> monitor_target(const std::string& kind, const std::string& text,
                                            std::string& error);

}  // namespace linkrate_cli
