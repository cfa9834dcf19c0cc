#include "kinds/kinds.h"

#include <array>

#include "kinds/internet.h"
#include "kinds/lan.h"

namespace linkrate_cli {
namespace {

// Made on first use, so that any caller, however early, finds it whole.
const std::array<TargetKind, 2>& all_kinds() {
    static const std::array<TargetKind, 2> kinds{lan_kind(), internet_kind()};
    return kinds;
}

}  // namespace

std::span<const TargetKind> target_kinds() { return all_kinds(); }

const TargetKind* find_kind(std::string_view name) {
    for (const TargetKind& kind : all_kinds()) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

const TargetKind& kind_recorded_by(Command command) {
    for (const TargetKind& kind : all_kinds()) {
        if (kind.recorded_by(command)) return kind;
    }
    return all_kinds().front();
}

std::vector<std::string> kind_names() {
    std::vector<std::string> names;
    for (const TargetKind& kind : all_kinds()) names.emplace_back(kind.name);
    return names;
}

std::string kind_names_text(const char* last) {
    const auto& kinds = all_kinds();
    std::string text;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0) text += i + 1 == kinds.size() ? std::string(" ") + last + " " : ", ";
        text += kinds[i].name;
    }
    return text;
}

std::optional<MonitorTarget> monitor_target(const std::string& kind, const std::string& text,
                                            std::string& error) {
    const TargetKind* found = find_kind(kind);
    if (found == nullptr) {
        error = "the kind must be " + kind_names_text("or") + ", not '" + kind + "'";
        return std::nullopt;
    }
    MonitorTarget target{kind, text, {}};
    if (!found->check(text, target.endpoint, error)) return std::nullopt;
    return target;
}

}  // namespace linkrate_cli
