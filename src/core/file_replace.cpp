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
    const FileOperations* ops = g_operations.load(std::memory_order_acquire);
    return ops ? *ops : platformFileOperations();
}

void setFileOperations(const FileOperations* operations) {
    g_operations.store(operations, std::memory_order_release);
}

uint32_t hresultFromSystemError(uint32_t error) {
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
    error = systemErrorText(kTextCannotWriteTarget, code);
    uint32_t ignored = 0;
    ops.remove(temporary, ignored);
    return false;
}

bool writeViaTemporary(const std::wstring& target, const uint8_t* data, size_t size, std::wstring& error) {
    const FileOperations& ops = fileOperations();
    const std::wstring temporary = temporaryPathFor(target);
    FileHandle file = kNoFile;
    uint32_t code = 0;
    if (!ops.createForWriting(temporary, file, code)) {
        error = systemErrorText(kTextCannotCreateTemporary, code);
        return false;
    }
    size_t done = 0;
    bool written = true;
    while (done < size) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size - done, kFileChunkBytes));
        uint32_t moved = 0;
        if (!ops.write(file, data + done, piece, moved, code) || moved == 0) {
            written = false;
            break;
        }
        done += moved;
    }
    // A descriptor that reports a late write error on closing has not stored the file either.
    const bool closed = ops.close(file, code);
    if (!written || !closed) {
        uint32_t ignored = 0;
        ops.remove(temporary, ignored);
        error = kTextWriteFailed;
        return false;
    }
    return replaceWithTemporary(temporary, target, error);
}

bool writeViaTemporary(const std::wstring& target, const std::vector<uint8_t>& bytes, std::wstring& error) {
    return writeViaTemporary(target, bytes.data(), bytes.size(), error);
}

}  // namespace lumora
