// Where the run history is kept unless the command line says otherwise.
#include "store/store.h"
#include "system/system.h"

namespace linkrate_cli::store {

std::string default_path() {
    const std::string state = sys::state_directory();
    if (state.empty()) {
        throw StoreError("there is no home folder to keep it in; name a file with --store");
    }
    return state + "/linkrate/history.sqlite";
}

}  // namespace linkrate_cli::store
