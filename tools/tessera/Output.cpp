/*
 * Writes the command's results to standard output as aligned text or JSON, and its notes and
 * errors to standard error, flushing after every line so that both streams show up in the order
 * they were written. table and fields pad their columns and hand each finished line to line.
 * document records that the run's JSON document has been written, and error checks that flag so
 * standard output stays a single document.
 */
#include "Output.h"

#include <algorithm>
#include <cstdio>

namespace cli {

void Output::line(const std::string& text) const {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Two passes. The first finds each column's widest cell, and grows widths when a row is longer
// than earlier ones. The second pads every cell except the last of its row to that width plus two
// spaces. For example, with widths {4,7} the cell "ab" in column 0 is followed by 4 spaces.
void Output::table(const std::vector<std::vector<std::string>>& rows) const {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string text;
        for (size_t i = 0; i < row.size(); ++i) {
            text += row[i];
            if (i + 1 < row.size()) text += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        line(text);
    }
}

void Output::fields(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    size_t width = 0;
    for (const auto& p : pairs) width = std::max(width, p.first.size());
    for (const auto& p : pairs)
        line(p.first + std::string(width - p.first.size() + 2, ' ') + p.second);
}

void Output::document(const nlohmann::json& value) const {
    documented_ = true;
    // Indented by two spaces; error_handler_t::replace substitutes invalid UTF-8 in strings
    // instead of letting dump throw.
    line(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Output::record(const nlohmann::json& value) const {
    // An indent of -1 gives the compact form, so each record stays on a single line.
    line(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Output::note(const std::string& text) const {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void Output::error(Exit code, const std::string& message) const {
    if (json_ && !documented_) {
        document({{"error", exitName(code)}, {"message", message}});
    } else {
        std::fprintf(stderr, "tessera: %s\n", message.c_str());
    }
}

}  // namespace cli
