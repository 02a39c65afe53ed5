#include "mesh/umf_plug.h"

#include <memory>
#include <new>
#include <system_error>

#include "container/rfi_file.h"
#include "display/du_trans.h"
#include "mesh/umf_plugs.h"
#include "runtime/errors.h"

namespace vex {

namespace {
constexpr const char* kReadTwice = "can't read twice";
} // namespace

// ---------------------------------------------------------------- streamed file part

RFIMeshFileBase::RFIMeshFileBase() = default;

RFIMeshFileBase::~RFIMeshFileBase() = default;

DuTransFactory& RFIMeshFileBase::DisplayUnitFactory() {
    CritGuard guard(factoryLock_);
    if (!displayUnitFactory) displayUnitFactory = new DuTransFactory();
    return *displayUnitFactory;
}

void RFIMeshFileBase::AddAttributeFactory(UMFPlugFactory* factory) {
    attributeFactories.emplace_back(factory);
}

// ---------------------------------------------------------------- plugs

RFIDuTransPlug::~RFIDuTransPlug() = default;

RFIUMFPlug::RFIUMFPlug() {
    SetName(kTagName, false);
    source_ = new UMFComprReader();
}

RFIUMFPlug::~RFIUMFPlug() {
    // The worker decodes into the reader: it stops first.
    recordWorker_ = nullptr;
    // The reader's plugs refer to the output: they go first, before the
    // output and before the vertex-colour plug the table may still list.
    source_ = nullptr;
    output_ = nullptr;
}

void RFIUMFPlug::MarkRead() {
    if (alreadyRead_) throw ErrorX(kReadTwice);
    alreadyRead_ = true;
}

DuTrans* RFIUMFPlug::CreateOutput() {
    if (!streamedFile_) return new DuTrans();
    return streamedFile_->DisplayUnitFactory().Create();
}

void RFIUMFPlug::BeginRead() {
    CritGuard guard(lock_);
    output_ = CreateOutput();
    UMFComprReader& reader = *source_;
    reader.plugs().Flush();
    reader.SetValue(textureAccess_);
    vertColor_.SetOutput(output_.get());
    reader.plugs().Register(kPlugNameVertColor, &vertColor_, false);
    if (streamedFile_) {
        for (const auto& factory : streamedFile_->attributeFactories) factory->Install(*this, output_.get());
    }
}

void RFIUMFPlug::Read(BitStream& stream, RFIFile& file) {
    // The record coders adapt for the life of the reader: a second body
    // would decode against the first one's models.
    MarkRead();
    BeginRead();
    // Plugs that no tag reader sized (length 0 or unknown) read unbounded.
    if (bodyLength > 0) source_->SetBodyEnd(static_cast<int64_t>(stream.Tell()) + bodyLength);
    source_->SetBodyBits(bodyLength);
    source_->ReadBlocking(stream, output_.get(), lock_);
    NoteBodyEnd();
}

bool RFIUMFPlug::BeginFeed(RFIFile& file) {
    MarkRead();
    source_->ResetInput();
    // Fed bytes count from the body's start; the last one may carry fill
    // bits behind the body, which no chunk may use.
    if (bodyLength > 0) source_->SetBodyEnd(bodyLength);
    source_->SetBodyBits(bodyLength);
    BeginRead();
    feedOnWorker_ = file.threaded;
    return true;
}

void RFIUMFPlug::Feed(const uint8_t* data, int32_t nBytes) {
    if (recordWorker_) {
        recordWorker_->Push(data, nBytes);
        return;
    }
    source_->ReadIncremental(data, nBytes, output_.get(), lock_);
    // Header read, body not finished: what is left is records and trailer.
    if (feedOnWorker_ && !source_->headerPending() && source_->builder()) StartRecordWorker();
}

void RFIUMFPlug::StartRecordWorker() {
    feedOnWorker_ = false;
    try {
        recordWorker_ = std::make_unique<FeedWorker>(
            [this](const uint8_t* data, int32_t nBytes) { source_->ReadIncremental(data, nBytes, output_.get(), lock_); });
    } catch (const std::system_error&) {
        // No thread to be had: the records decode on the feeding thread.
    }
}

void RFIUMFPlug::EndFeed() {
    if (recordWorker_) {
        std::unique_ptr<FeedWorker> worker = std::move(recordWorker_);
        worker->Finish();
    }
    source_->EndIncremental(lock_);
    NoteBodyEnd();
}

void RFIUMFPlug::NoteBodyEnd() {
    CritGuard guard(lock_);
    // A reader that failed earlier ends quietly; its body is not complete.
    bodyComplete_ = !source_->failed();
}

bool RFIUMFPlug::BodyComplete() {
    CritGuard guard(lock_);
    return bodyComplete_;
}

bool RFIUMFPlug::HasShowableOutput(bool onlyIfMesh) const {
    return output_ && (!onlyIfMesh || output_->triangulation);
}

void RFIUMFPlug::RefreshOutput() {
    int32_t steps = source_->stepCount();
    if (steps > lastStepSeen_) {
        output_->MarkChanged();
        lastStepSeen_ = steps;
    }
}

DuTrans* RFIUMFPlug::DetachOutput(bool onlyIfMesh) {
    CritGuard guard(lock_);
    if (!HasShowableOutput(onlyIfMesh)) return nullptr;
    RefreshOutput();
    return output_.Detach();
}

DuTrans* RFIUMFPlug::LockOutput(bool onlyIfMesh) {
    lock_.Enter();
    if (!HasShowableOutput(onlyIfMesh)) {
        lock_.Leave();
        return nullptr;
    }
    RefreshOutput();
    return output_.get();
}

void RFIUMFPlug::UnlockOutput() { lock_.Leave(); }

void RFIUMFPlug::SetTextureAccess(TxtCacheAccess* accessor) { textureAccess_ = accessor; }

void RFIUMFPlug::SetStreamedFile(RFIMeshFileBase* file) { streamedFile_ = file; }

// ---------------------------------------------------------------- factory

RFIPlug* RFIUMFPlugFactory::Create() {
    // No plug (out of memory) makes the tag reader fall back to a skip plug.
    RFIUMFPlug* plug;
    try {
        plug = new RFIUMFPlug();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const MemErrorX&) {
        return nullptr;
    }
    plug->SetTextureAccess(accessor_);
    plug->SetStreamedFile(file_);
    return plug;
}

} // namespace vex
