#include "info_command.h"

#include <array>
#include <cstdio>
#include <iostream>

#include "container/vers_plug.h"
#include "exit_codes.h"
#include "print_json.h"
#include "print_text.h"
#include "streamed_read.h"

namespace quillframe {

namespace {

std::optional<RootInfo> DescribeRoot(const vex::RFIFile& reader) {
    if (!reader.root) return std::nullopt;
    RootInfo root;
    root.name = reader.root->Name();
    if (auto* versioned = dynamic_cast<const vex::RFIVersPlug*>(reader.root.get())) {
        root.version = versioned->version;
        root.flags = versioned->flags;
    }
    return root;
}

std::vector<ErrorInfo> DescribeErrors(const vex::RFIFile& reader) {
    std::vector<ErrorInfo> errors;
    for (const vex::ContainedError& error : reader.Errors()) {
        ErrorInfo info;
        if (error.where) info.where = error.where;
        info.what = error.what ? error.what : "";
        errors.push_back(std::move(info));
    }
    return errors;
}

// The one-line reason a refused file gives on stderr: the error that ended
// the read is the last one recorded.
std::string RefusalReason(const InfoReport& report) {
    if (report.errors.empty()) return "no scene root";
    const ErrorInfo& last = report.errors.back();
    return last.where ? *last.where + ": " + last.what : last.what;
}

std::optional<std::array<float, 6>> DescribeBox(const vex::RFIHistFile& file) {
    vex::Box box;
    if (!file.GetBBox(box)) return std::nullopt;
    return std::array<float, 6>{box.minimum.x, box.minimum.y, box.minimum.z, box.maximum.x, box.maximum.y, box.maximum.z};
}

} // namespace

InfoReport ReadInfo(const InfoOptions& options, FileBytes& file) {
    StreamedRead read;
    InfoReport report;
    report.path = options.path;
    report.fileBytes = file.size;
    if (!read.Run(file.bytes.data(), static_cast<size_t>(file.size), options.slice)) {
        report.errors.push_back(ErrorInfo{std::string("quillframe"), "no parse thread"});
        report.refused = true;
        return report;
    }
    const vex::RFIHistFileReader& reader = read.file.reader;
    report.root = DescribeRoot(reader);
    report.lastErrorCode = reader.lastErrorCode;
    report.errors = DescribeErrors(reader);
    report.tags = read.tags.Tree();
    report.meshes = read.file.meshes->Describe(read.tags.PlugsInTreeOrder(), read.units, options.geometry,
                                               options.position, report.errors);
    report.bbox = DescribeBox(read.file);
    if (read.file.textureCache) report.textures = read.file.textures->Describe(*read.file.textureCache);
    report.refused = !reader.root || reader.lastErrorCode != 0;
    return report;
}

int RunInfo(const InfoOptions& options) {
    FileBytes file;
    std::string problem;
    if (!LoadFile(options.path, file, problem)) {
        std::fprintf(stderr, "quillframe: cannot open %s: %s\n", options.path.c_str(), problem.c_str());
        return kExitFailed;
    }
    InfoReport report = ReadInfo(options, file);
    if (options.json) PrintJson(report, std::cout);
    else PrintText(report, std::cout);
    std::cout.flush();
    if (report.refused) {
        std::fprintf(stderr, "quillframe: cannot read %s: %s\n", options.path.c_str(), RefusalReason(report).c_str());
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace quillframe
