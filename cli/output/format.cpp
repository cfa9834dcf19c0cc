/*
 * Maps the output flags to a single Format. When several flags are set, the order --json-all,
 * --csv-all, --json, --csv decides which one wins. Only the form that was chosen is built and
 * printed.
 */
#include "output/format.h"

#include <cstdio>

namespace linkrate_cli {

Format format_of(const OutputOptions& out) {
    if (out.json_all) return Format::json_all;
    if (out.csv_all) return Format::csv_all;
    if (out.json) return Format::json;
    if (out.csv) return Format::csv;
    return Format::table;
}

void print_result(Format format, bool quiet, const Forms& forms) {
    const std::function<std::string()>* form = nullptr;
    switch (format) {
        case Format::table:
            // A quiet run drops only the table; the forms meant for scripts still print.
            form = quiet ? nullptr : &forms.table;
            break;
        case Format::json:
            form = &forms.json;
            break;
        case Format::csv:
            form = &forms.csv;
            break;
        case Format::json_all:
            form = &forms.json_all;
            break;
        case Format::csv_all:
            form = &forms.csv_all;
            break;
        case Format::line:
            form = &forms.line;
            break;
    }
    // A form that the command left empty prints nothing, but stdout is flushed either way.
    if (form != nullptr && *form) std::fputs((*form)().c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace linkrate_cli
