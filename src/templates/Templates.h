#pragma once
// Motion templates on disk: the four kinds and their document extensions,
// the user's Motion Templates folder, and the clean-up every name of a
// template goes through (the template, its category, each media file).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Files.h"

namespace fw::templates {

// One row of `templateExt`: the `kind` argument (its folder is the kind
// followed by ".localized") and the extension of its documents.
struct TemplateKind {
    std::string_view kind;
    std::string_view extension;
};
inline constexpr TemplateKind kTemplateKinds[] = {
    {"Titles", "moti"},
    {"Generators", "motn"},
    {"Effects", "moef"},
    {"Transitions", "motr"},
};

// The document extension of `kind`, compared character for character.
std::optional<std::string_view> templateExt(std::string_view kind);
// Whether `extension` (without its dot, case counts) is a template document's.
bool isDocumentExtension(std::string_view extension);

// The user's template root, beside the product folder in the Movies folder.
inline constexpr const char* kRootFolder = "Motion Templates.localized";
// Movies/"Motion Templates.localized"; creates the product folder (not the root).
std::filesystem::path userRoot(platform::Files& files);

// Names are 1 to this many user-perceived characters.
inline constexpr std::size_t kMaxNameCharacters = 60;
inline constexpr const char* kNameSentence = "Give the template a name of 1 to 60 characters.";
inline constexpr const char* kNotTemplateSentence = "That isn't a Motion template.";

// Whether `text` holds at most `limit` user-perceived characters; stops
// counting once past the limit.
bool withinCharacters(std::string_view text, std::size_t limit);

// The cleaned name: every run of "/", ":" and "\" becomes one "-", Unicode
// white space and line breaks are trimmed from both ends. Throws Fail
// kNameSentence when the result is empty, starts with ".", is longer than 60
// characters or holds NUL (which the system would cut the name at). The
// result is always one path component of its own: no "/", never "." or "..".
std::string templateName(std::string_view text);

}  // namespace fw::templates
