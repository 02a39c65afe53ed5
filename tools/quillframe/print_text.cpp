#include "print_text.h"

#include <string>

namespace quillframe {

namespace {

constexpr int kIndentPerLevel = 2;

void PrintRoot(const InfoReport& report, std::ostream& out) {
    out << "root: ";
    if (!report.root) {
        out << "none\n";
        return;
    }
    out << report.root->name;
    if (report.root->version) out << ", version " << *report.root->version;
    if (report.root->flags) out << ", flags " << *report.root->flags;
    out << "\n";
}

void PrintTag(const TagNode& tag, int depth, std::ostream& out) {
    out << std::string(static_cast<size_t>(kIndentPerLevel * depth), ' ') << tag.name << " (" << tag.bits
        << " bits)\n";
    for (const TagNode& child : tag.children) PrintTag(child, depth + 1, out);
}

void PrintTags(const InfoReport& report, std::ostream& out) {
    out << "tags:";
    if (report.tags.empty()) out << " none";
    out << "\n";
    for (const TagNode& tag : report.tags) PrintTag(tag, 1, out);
}

void PrintErrors(const InfoReport& report, std::ostream& out) {
    out << "lastErrorCode: " << report.lastErrorCode << "\n";
    out << "errors:";
    if (report.errors.empty()) out << " none";
    out << "\n";
    for (const ErrorInfo& error : report.errors) {
        out << "  ";
        if (error.where) out << *error.where << ": ";
        out << error.what << "\n";
    }
}

} // namespace

void PrintText(const InfoReport& report, std::ostream& out) {
    out << "file: " << report.path << " (" << report.fileBytes << " bytes)\n";
    PrintRoot(report, out);
    PrintTags(report, out);
    PrintErrors(report, out);
}

} // namespace quillframe
