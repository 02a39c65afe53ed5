#include "info_command.h"

#include <cstdio>
#include <iostream>

#include "container/bbox_plug.h"
#include "container/hist_file_reader.h"
#include "container/registry.h"
#include "container/vers_plug.h"
#include "exit_codes.h"
#include "mesh_recorder.h"
#include "print_json.h"
#include "print_text.h"
#include "streams/bitstream.h"
#include "tag_recorder.h"

namespace quillframe {

namespace {

// The factories of the tags this tool understands.
void RegisterFactories(vex::PlugRegistry& registry, MeshRecorder* meshes) {
    registry.Register(vex::RFIVexPlug::kTagName, new vex::RFIPlugFactoryTmpl<vex::RFIVexPlug>());
    registry.Register(vex::RFIQfxPlug::kTagName, new vex::RFIPlugFactoryTmpl<vex::RFIQfxPlug>());
    registry.Register(vex::RFIBBoxPlug::kTagName, new vex::RFIPlugFactoryTmpl<vex::RFIBBoxPlug>());
    registry.Register(vex::RFIUMFPlug::kTagName, meshes);
}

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

} // namespace

InfoReport ReadInfo(const InfoOptions& options, FileBytes& file) {
    // The mesh plugs outlive the registry: they are described after the read.
    MeshFile meshFile;
    vex::RefPtr<MeshRecorder> meshes(new MeshRecorder(&meshFile));
    vex::PlugRegistry registry;
    RegisterFactories(registry, meshes.get());
    TagRecorder recorder;
    registry.observer = &recorder;

    vex::RFIHistFileReader reader;
    reader.signature1 = vex::RFIVexPlug::kTagName;
    reader.signature2 = vex::RFIQfxPlug::kTagName;
    reader.registry = &registry;

    vex::MemBitStream stream;
    stream.Attach(file.bytes.data(), 0, file.bits());
    reader.Read(stream);

    InfoReport report;
    report.path = options.path;
    report.fileBytes = file.size;
    report.root = DescribeRoot(reader);
    report.lastErrorCode = reader.lastErrorCode;
    report.errors = DescribeErrors(reader);
    report.tags = recorder.Tree();
    report.meshes = meshes->Describe(options.geometry, options.position, report.errors);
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
