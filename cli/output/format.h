// The one seam between a result and the form it is printed in. The command
// line picks the form (a table, --json, --csv, --json-all, --csv-all; the
// monitor's line per run); each command says what each of its forms looks
// like, and the command line has refused the forms a command lacks.
#pragma once

#include <functional>
#include <string>

#include "args/output_options.h"

namespace linkrate_cli {

enum class Format { table, json, csv, json_all, csv_all, line };

// The form that `out` asks for.
Format format_of(const OutputOptions& out);

// A result in each form its command has; the others stay empty.
struct Forms {
    std::function<std::string()> table{}, json{}, csv{}, json_all{}, csv_all{}, line{};
};

// Prints the result in `format` on stdout and flushes it. A quiet run prints
// no table (the forms for scripts are its only output).
void print_result(Format format, bool quiet, const Forms& forms);

}  // namespace linkrate_cli
