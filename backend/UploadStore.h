#pragma once

#include "backend/OpenFile.h"
#include "backend/Result.h"
#include "backend/UploadIndex.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::backend {

// Uploaded pictures in the data folder, indexed in SQLite:
//   DATA/index.sqlite3        the index (see UploadIndex)
//   DATA/uploads/ID.jpg       one file per upload, ID its public id
//   DATA/incoming/            files being written, where unnamed files (O_TMPFILE) cannot be
//                             used; renamed into uploads/ when complete
//   DATA/lock                 held (flock) while a service uses the folder
// An upload is visible only once its file is complete and its row committed; files are
// handed to the disk as soon as they are written. The removal name is stored only in the
// index, so a public id gives no way to remove an upload.
class UploadStore {
public:
    using Clock = std::function<double()>; // Unix time in seconds

    struct Stored {
        std::string publicId;
        std::string removalName;
    };
    struct Reconciliation {
        size_t filesRemoved { 0 };
        size_t recordsRemoved { 0 };
        // False when the index could not be read whole; then nothing was removed.
        bool complete { true };
    };

    static Result<std::unique_ptr<UploadStore>> open(const std::string& dataDir, double retentionSeconds, Clock clock = {});
    ~UploadStore();
    UploadStore(const UploadStore&) = delete;
    UploadStore& operator=(const UploadStore&) = delete;

    std::optional<Stored> store(std::string_view bytes);
    // The file of a live upload, opened for reading; nothing for a name of the wrong form, or
    // an unknown, removed or expired upload. The file stays readable even if the upload is
    // removed while it is being sent.
    std::optional<OpenFile> open(std::string_view publicId);
    // The bytes of a live upload, as open() finds it.
    std::optional<std::string> read(std::string_view publicId);
    // Removes the upload with this removal name; false when there was none.
    bool remove(std::string_view removalName);
    // Removes every upload older than the retention time; returns how many.
    size_t sweepExpired();
    // Brings the index and the files into line: clears incoming/, removes files without a
    // row and rows without a file.
    Reconciliation reconcile();

    const std::string& dataDir() const { return m_dataDir; }

private:
    UploadStore(std::string dataDir, double retentionSeconds, Clock clock);
    double now() const;
    // Why uploads could not be written (read-only, full disk), if so.
    std::optional<std::string> checkWritable() const;
    bool writeFile(const std::string& finalName, std::string_view bytes);
    bool unlinkUpload(std::string_view publicId);

    std::string m_dataDir;
    double m_retentionSeconds { 0 };
    Clock m_clock;
    int m_lockFile { -1 };
    int m_uploadsDir { -1 };
    int m_incomingDir { -1 };
    std::atomic<bool> m_useUnnamedFiles { true };
    std::unique_ptr<UploadIndex> m_index;
};

}
