/*
 * Writes a file by filling a temporary beside the target and then moving it over the target, so
 * the target's content is not touched until all bytes are written and the temporary is closed. A
 * TemporaryFileWriter goes through open, write as often as needed, then finish; a failure in write
 * is remembered and decides what finish does. All file calls go through the replaceable table that
 * fileOperations() returns.
 */
#include "core/file_replace.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/text.h"

namespace lumora {

namespace {

std::atomic<const FileOperations*> g_operations{nullptr};

}  // namespace

const FileOperations& fileOperations() {
    // The acquire load pairs with the release store in setFileOperations, so a thread that sees
    // the new pointer also sees the table contents written before it was set.
    const FileOperations* ops = g_operations.load(std::memory_order_acquire);
    return ops ? *ops : platformFileOperations();
}

// Only the pointer is stored, so the table must outlive its use; null brings the platform's
// operations back.
void setFileOperations(const FileOperations* operations) {
    g_operations.store(operations, std::memory_order_release);
}

uint32_t hresultFromSystemError(uint32_t error) {
    // Zero and values with the top bit set pass unchanged; a plain code such as 5 becomes
    // 0x80070005.
    if (static_cast<int32_t>(error) <= 0) return error;
    return (error & 0xFFFFu) | 0x80070000u;
}

std::wstring systemErrorText(const wchar_t* message, uint32_t error) {
    return formatWide(L"%ls (0x%08X)", message, static_cast<unsigned>(hresultFromSystemError(error)));
}

std::wstring temporaryPathFor(const std::wstring& target) { return target + L".lm~tmp"; }

bool replaceWithTemporary(const std::wstring& temporary, const std::wstring& target, std::wstring& error) {
    const FileOperations& ops = fileOperations();
    uint32_t code = 0;
    if (ops.moveReplacing(temporary, target, code)) return true;
    // The text is built from the move's code; the removal below reports into its own variable, so
    // it cannot replace the cause.
    error = systemErrorText(kTextCannotWriteTarget, code);
    uint32_t ignored = 0;
    ops.remove(temporary, ignored);
    return false;
}

TemporaryFileWriter::~TemporaryFileWriter() { discard(); }

void TemporaryFileWriter::discard() {
    // After finish the handle is already kNoFile, so the destructor then does nothing.
    if (file_ == kNoFile) return;
    const FileOperations& ops = fileOperations();
    uint32_t ignored = 0;
    ops.close(file_, ignored);
    file_ = kNoFile;
    ops.remove(temporary_, ignored);
}

bool TemporaryFileWriter::open(const std::wstring& target, std::wstring& error) {
    discard();
    target_ = target;
    temporary_ = temporaryPathFor(target);
    failed_ = false;
    uint32_t code = 0;
    if (!fileOperations().createForWriting(temporary_, file_, code)) {
        file_ = kNoFile;
        error = systemErrorText(kTextCannotCreateTemporary, code);
        return false;
    }
    return true;
}

bool TemporaryFileWriter::write(const uint8_t* data, size_t size) {
    // Writing with no open file counts as a failure, and the loop is skipped.
    if (file_ == kNoFile) failed_ = true;
    const FileOperations& ops = fileOperations();
    for (size_t done = 0; !failed_ && done < size;) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size - done, kFileChunkBytes));
        uint32_t moved = 0, code = 0;
        // A write that succeeds but moves no bytes must fail too, or the loop would never end.
        if (!ops.write(file_, data + done, piece, moved, code) || moved == 0) failed_ = true;
        done += moved;
    }
    return !failed_;
}

bool TemporaryFileWriter::finish(std::wstring& error) {
    if (file_ == kNoFile) {
        error = kTextWriteFailed;
        return false;
    }
    const FileOperations& ops = fileOperations();
    uint32_t code = 0;
    // A descriptor that reports a late write error on closing has not stored the file either.
    const bool closed = ops.close(file_, code);
    // Cleared even if closing failed, so discard does not close the same handle again.
    file_ = kNoFile;
    if (failed_ || !closed) {
        uint32_t ignored = 0;
        ops.remove(temporary_, ignored);
        error = kTextWriteFailed;
        return false;
    }
    return replaceWithTemporary(temporary_, target_, error);
}

bool writeViaTemporary(const std::wstring& target, const uint8_t* data, size_t size, std::wstring& error) {
    TemporaryFileWriter writer;
    if (!writer.open(target, error)) return false;
    // The result can be ignored: finish sees the remembered failure, removes the temporary and
    // sets the error.
    writer.write(data, size);
    return writer.finish(error);
}

bool writeViaTemporary(const std::wstring& target, const std::vector<uint8_t>& bytes, std::wstring& error) {
    return writeViaTemporary(target, bytes.data(), bytes.size(), error);
}

}  // namespace lumora
