#include "base/exit_status.h"

namespace linkrate_cli {

std::string exit_statuses_help(bool history, const InterruptWords& interrupts) {
    std::string text = "Exit status: ";
    text += std::to_string(kExitOk) + " every test measured; ";
    text += std::to_string(kExitFailed) + " a test failed or measured nothing (or the --ticks file";
    text += history ? ", or the page of history --html, could not be written); "
                    : " could not be written); ";
    text += std::to_string(kExitUsage) + " a usage error; ";
    if (history) {
        text += std::to_string(kExitStoreFailed) +
                " the run history could not be opened, read or written (with --record the run's "
                "own output is printed all the same); ";
    }
    text += std::to_string(kExitBusy) +
            " another linkrate test on this machine held the test lock (at once with --no-wait, "
            "else after 60 s); ";
    text += interrupts.statuses;
    text += ", after printing what was measured. 'serve' exits ";
    text += std::to_string(kExitOk) + " on either " + interrupts.event + ".\n";
    return text;
}

}  // namespace linkrate_cli
