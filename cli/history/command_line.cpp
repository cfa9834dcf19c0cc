#include "history/command_line.h"

#include "args/usage.h"
#include "kinds/kinds.h"

namespace linkrate_cli {
namespace {

constexpr const char* kHistoryNotes =
    "Times are UTC, and so are the days and weeks (from Monday 00:00) of --by. The table fits "
    "80 columns; --json (one object: version, runs or summaries) and --csv (a header line, "
    "then a line each) hold every figure, with units in their names, and null or an empty "
    "field where nothing was measured. A summary's percentiles are over the runs that ended "
    "ok; its change compares the median with the period before. --html FILE writes a page "
    "that opens in any browser without a network: open FILE, or file:///path/to/FILE; its "
    "times show in the browser's time zone.\n";

}  // namespace

void HistoryCommandLine::add(CLI::App& app) {
    command_ = app.add_subcommand(
        "history", "The runs recorded with --record, or their summaries per UTC day or week");
    command_
        ->add_option("--since", since_,
                     "Only the runs of the last AGE: a number and s, m, h, d or w (7d: the "
                     "last seven days)")
        ->type_name("AGE");
    command_->add_option("--target", target_, "Only the runs against TARGET, as it was given")
        ->type_name("TARGET");
    command_->add_option("--kind", kind_, "Only the " + kind_names_text("or the") + " runs")
        ->check(CLI::IsMember(kind_names()))
        ->type_name("KIND");
    command_
        ->add_option("--by", by_,
                     "Summaries per day or week: runs and failures, and per figure the median, "
                     "10th and 90th percentiles and the median's change")
        ->check(CLI::IsMember({"day", "week"}))
        ->type_name("PERIOD");
    command_->add_option("--store", store_path_, kStoreHelp)->type_name("PATH");
    command_->add_flag("--json", out_.json, "Print one JSON object on stdout");
    command_->add_flag("--csv", out_.csv, "Print CSV on stdout: a header line, then a line each");
    command_
        ->add_option("--html", page_path_,
                     "Write the runs as one web page to FILE ('-': stdout): per target, download, "
                     "upload and latency over time with the failed runs marked, the per-day "
                     "medians and the latest run; it needs nothing but a browser, also offline")
        ->type_name("FILE");
    command_->footer(kHistoryNotes);
}

HistoryRequest HistoryCommandLine::finish() const {
    check_store_option(*command_, store_path_);
    if (out_.json_all || out_.csv_all) throw UsageError{"history prints a table, --json or --csv"};
    HistoryRequest wanted;
    if (command_->count("--since") > 0) {
        wanted.since_seconds = age_or_throw("--since", since_, "7d: the last seven days");
    }
    if (command_->count("--html") > 0) {
        if (page_path_.empty()) throw UsageError{"--html needs a file name ('-': stdout)"};
        if (out_.json || out_.csv || !by_.empty()) {
            throw UsageError{"--html writes a page of the runs: leave out --json, --csv and --by"};
        }
        wanted.page_path = page_path_;
    }
    if (command_->count("--target") > 0) wanted.target = target_;
    if (!kind_.empty()) wanted.kind = kind_;
    if (by_ == "day") wanted.view = HistoryView::by_day;
    if (by_ == "week") wanted.view = HistoryView::by_week;
    return wanted;
}

}  // namespace linkrate_cli
