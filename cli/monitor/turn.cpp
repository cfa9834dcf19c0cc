/*
 * Times one run of a target on the steady clock, so a change to the wall clock cannot skew its
 * seconds. It then moves the kind's row and errors into a Turn.
 */
#include "monitor/turn.h"

#include <chrono>

#include "kinds/kinds.h"

namespace linkrate_cli {

Turn run_turn(const MonitorTarget& target, int duration_ms, const std::string& version) {
    const auto began = std::chrono::steady_clock::now();
    KindRun ran = find_kind(target.kind)->run(target, duration_ms, version);
    Turn turn;
    turn.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    turn.row = std::move(ran.row);
    turn.errors = std::move(ran.errors);
    return turn;
}

}  // namespace linkrate_cli
