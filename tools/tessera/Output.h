#pragma once
// Where the tessera command writes: results on standard output (text, or JSON with --json),
// notes and errors on standard error.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Failure.h"

namespace cli {

class Output {
  public:
    explicit Output(bool json) : json_(json) {}
    bool json() const { return json_; }

    // One line of text output (text mode).
    void line(const std::string& text) const;
    // Rows in aligned columns (text mode); the first row is the heading.
    void table(const std::vector<std::vector<std::string>>& rows) const;
    // "label   value" lines with the labels aligned (text mode).
    void fields(const std::vector<std::pair<std::string, std::string>>& pairs) const;
    // The one JSON document of the run (JSON mode).
    void document(const nlohmann::json& value) const;
    // One JSON object on a line of its own, written at once (JSON mode, for streams of events).
    void record(const nlohmann::json& value) const;
    // A note for the user on standard error, in both modes.
    void note(const std::string& text) const;
    // The error that ends the run: as text on standard error, or in JSON mode as the document
    // {"error": kind, "message": text} on standard output (on standard error when the run has
    // written its document already, so that standard output stays one document).
    void error(Exit code, const std::string& message) const;

  private:
    const bool json_;
    mutable bool documented_ = false;
};

}  // namespace cli
