// Writes the library's message texts and phase words (src/frame/messages.h) as
// the data file that the hosts load, messages.json (docs/hosts.md):
//   messages_json OUT             writes OUT
//   messages_json --check FILE... exits 1, naming each FILE that differs from it
// A message's key is its name in the code without the leading "k", a phase's
// without "kPhase", each with a small first letter: kNoPings is "noPings",
// kPhaseComplete is "complete".
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "frame/messages.h"

namespace {

std::string key_of(std::string_view name, std::string_view prefix) {
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    std::string key(name);
    if (!key.empty()) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
}

std::string table_text() {
    nlohmann::ordered_json doc;
    doc["comment"] =
        "The library's message texts and phase words, written from src/frame/messages.h by "
        "bindings/messages_json.cpp: do not edit (docs/hosts.md).";
    auto& messages = doc["messages"] = nlohmann::ordered_json::object();
    for (const linkrate::NamedText& row : linkrate::msg::kNamed) {
        messages[key_of(row.name, "k")] = row.text;
    }
    auto& phases = doc["phases"] = nlohmann::ordered_json::object();
    for (const linkrate::NamedText& row : linkrate::kNamedPhases) {
        phases[key_of(row.name, "kPhase")] = row.text;
    }
    return doc.dump(2) + "\n";
}

bool read_file(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc < 2 || (first == "--check" && argc < 3)) {
        std::fprintf(stderr, "usage: messages_json OUT | messages_json --check FILE...\n");
        return 2;
    }
    const std::string table = table_text();
    if (first != "--check") {
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << table;
        out.close();
        if (!out) {
            std::fprintf(stderr, "messages_json: cannot write %s\n", argv[1]);
            return 1;
        }
        return 0;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        std::string text;
        if (!read_file(argv[i], text)) {
            std::fprintf(stderr, "messages_json: cannot read %s\n", argv[i]);
            status = 1;
        } else if (text != table) {
            std::fprintf(stderr,
                         "messages_json: %s differs from src/frame/messages.h: "
                         "cmake --build BUILD --target update_binding_messages\n",
                         argv[i]);
            status = 1;
        }
    }
    return status;
}
