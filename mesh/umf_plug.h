// The plug of "umf" tags: owns the compressed mesh reader and the display
// unit the mesh is decoded into, and lets the display side reach that unit
// under the plug's lock while the body is still arriving.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "container/plug.h"
#include "container/plug_factory.h"
#include "mesh/umf_reader.h"
#include "mesh/vert_color_plug.h"
#include "runtime/event.h"
#include "runtime/feed_worker.h"
#include "runtime/refobj.h"

namespace vex {

class DuTrans;
class DuTransFactory;
class TxtCacheAccess;
class UMFPlugFactory;

// What compressed-mesh plugs take from the streamed file that owns their
// registry: the factory of display units and the attribute plug factories,
// in registration order. The streamed file derives from it; a tool that
// reads meshes without one fills its own.
class RFIMeshFileBase {
public:
    RFIMeshFileBase();
    RFIMeshFileBase(const RFIMeshFileBase&) = delete;
    RFIMeshFileBase& operator=(const RFIMeshFileBase&) = delete;
    virtual ~RFIMeshFileBase();

    // The display-unit factory; a default DuTransFactory is made and kept
    // when none was set. Plugs on several parse threads may ask at once.
    DuTransFactory& DisplayUnitFactory();
    // Appends an attribute plug factory; the file owns it.
    void AddAttributeFactory(UMFPlugFactory* factory);

    OwnPtr<DuTransFactory> displayUnitFactory;
    std::vector<std::unique_ptr<UMFPlugFactory>> attributeFactories;

private:
    CriticalSection factoryLock_;
};

// Base of the plugs that produce a display unit.
class RFIDuTransPlug : public RFIPlug {
public:
    RFIDuTransPlug() = default;
    ~RFIDuTransPlug() override;

    // Hands the output to the caller (null when there is none, or,
    // with onlyIfMesh, while it has no triangulation yet). The plug no
    // longer holds it; the reader keeps refining the mesh it holds.
    virtual DuTrans* DetachOutput(bool onlyIfMesh) = 0;
    // The output with the plug's lock held, or null (lock left).
    virtual DuTrans* LockOutput(bool onlyIfMesh) = 0;
    virtual void UnlockOutput() = 0;
    virtual void SetTextureAccess(TxtCacheAccess* accessor) = 0;
    virtual void SetStreamedFile(RFIMeshFileBase* file) = 0;

    DuTrans* output() const { return output_.get(); }
    TxtCacheAccess* textureAccess() const { return textureAccess_; }
    RFIMeshFileBase* streamedFile() const { return streamedFile_; }

protected:
    OwnPtr<UMFComprReader> source_;
    CriticalSection lock_;
    OwnPtr<DuTrans> output_;
    TxtCacheAccess* textureAccess_ = nullptr;
    RFIMeshFileBase* streamedFile_ = nullptr;
};

class RFIUMFPlug : public RFIDuTransPlug {
public:
    static constexpr const char* kTagName = "umf";

    RFIUMFPlug();
    // The reader and the output if owned go with the plug.
    ~RFIUMFPlug() override;

    // BeginRead, then the blocking read of the body.
    void Read(BitStream& stream, RFIFile& file) override;
    // Starts incremental reading; returns true. A body fed by a reader on
    // parse threads (file.threaded) decodes its records on a thread of its
    // own once the base mesh is read.
    bool BeginFeed(RFIFile& file) override;
    // The next bytes of the body.
    void Feed(const uint8_t* data, int32_t nBytes) override;
    // The body is complete; one that stopped short raises. Returns once
    // every fed byte is decoded.
    void EndFeed() override;

    DuTrans* DetachOutput(bool onlyIfMesh) override;
    DuTrans* LockOutput(bool onlyIfMesh) override;
    void UnlockOutput() override;
    void SetTextureAccess(TxtCacheAccess* accessor) override;
    void SetStreamedFile(RFIMeshFileBase* file) override;

    // The whole body was read and decoded without error: false while it
    // arrives and for good after a cut, failed or cancelled read.
    bool BodyComplete();

    // A new unit from the streamed file's factory (a plain DuTrans
    // without streamed file); the caller owns it.
    virtual DuTrans* CreateOutput();
    // A new output and a freshly installed plug table: the plug's
    // own vertex-colour plug as "vc" (not owned), then the streamed file's
    // attribute factories.
    virtual void BeginRead();

    UMFComprReader& reader() { return *source_; }
    // The reader's plug table, where attribute factories register plugs.
    UMFIPlugs& plugTable() { return source_->plugs(); }
    UMFIVertColorPlug& vertColorPlug() { return vertColor_; }

private:
    // A plug reads one body in its life.
    void MarkRead();
    bool HasShowableOutput(bool onlyIfMesh) const;
    // The change marks, when the reader moved on since the last look.
    void RefreshOutput();
    // Hands the records to a worker thread once the base mesh is read on
    // the feeding thread: the base meshes of a group's bodies then appear
    // in the order the bytes came, whatever the workers' speed.
    void StartRecordWorker();
    // Marks the body complete once the reader took it to its trailer.
    void NoteBodyEnd();

    // Lives as long as the plug; the reader's plug table never owns it.
    UMFIVertColorPlug vertColor_;
    bool alreadyRead_ = false;
    bool bodyComplete_ = false;  // under lock_
    int32_t lastStepSeen_ = 0;
    bool feedOnWorker_ = false;
    std::unique_ptr<FeedWorker> recordWorker_;
};

// Makes "umf" plugs and hands them the texture accessor and the streamed
// file it was configured with.
class RFIUMFPlugFactory : public RFIPlugFactory {
public:
    RFIUMFPlugFactory(TxtCacheAccess* accessor, RFIMeshFileBase* file) : accessor_(accessor), file_(file) {}
    RFIPlug* Create() override;

private:
    TxtCacheAccess* accessor_;
    RFIMeshFileBase* file_;
};

} // namespace vex
