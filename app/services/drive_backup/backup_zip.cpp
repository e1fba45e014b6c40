/*
 * Builds and reads zip archives of one entry, entirely in memory, through libzip. create writes
 * into a buffer source that is kept alive past zip_close, so the finished bytes can be read back
 * into a string. readEntry opens caller-given bytes read-only and reads one named entry in bounded
 * chunks. The deleter types tie each libzip handle to a unique_ptr, so every early throw releases
 * it. Ownership is handed to libzip with release() once libzip itself holds the handle.
 */
#include "services/drive_backup/backup_zip.h"

#include <zip.h>

#include <memory>

#include "util/errors.h"

namespace quorvane::backupzip {

namespace {

struct ArchiveCloser {
    // zip_discard closes without writing, so an archive abandoned by a throw never writes into its
    // target.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Source = std::unique_ptr<zip_source_t, SourceFreer>;
using File = std::unique_ptr<zip_file_t, FileCloser>;

// The step name and libzip's own error text go into the AppError message.
[[noreturn]] void failWrite(const char* step, zip_error_t* error) {
    throw AppError(std::string("Unable to create the backup zip file (") + step + "): " + zip_error_strerror(error));
}

}  // namespace

std::string create(std::string_view entryName, std::string_view content, std::time_t modified) {
    zip_error_t error;
    zip_error_init(&error);
    // The archive is written into this buffer source; it is kept past zip_close to read it back.
    Source target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) failWrite("buffer", &error);
    // The extra reference keeps the buffer alive after the archive's close drops its own
    // reference, both for the read-back and for the Source deleter to free.
    zip_source_keep(target.get());
    Archive archive(zip_open_from_source(target.get(), ZIP_TRUNCATE, &error));
    if (!archive) failWrite("open", &error);

    // The entry source borrows content without copying (freep 0). content must therefore stay
    // valid until zip_close, which runs within this call.
    zip_source_t* data = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
    if (!data) failWrite("entry", zip_get_error(archive.get()));
    const std::string name(entryName);
    const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // zip_file_add takes the data source only when it succeeds, so on failure the source is
        // freed here.
        zip_source_free(data);
        failWrite("entry", zip_get_error(archive.get()));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(archive.get(), entry, modified, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), entry, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0) {
        failWrite("entry attributes", zip_get_error(archive.get()));
    }
    // zip_close frees the archive only when it succeeds.
    if (zip_close(archive.get()) != 0) failWrite("close", zip_get_error(archive.get()));
    // A successful close has already freed the archive, so release stops ArchiveCloser from
    // discarding it a second time.
    archive.release();

    zip_stat_t stat;
    if (zip_source_stat(target.get(), &stat) != 0 || zip_source_open(target.get()) != 0) {
        failWrite("read back", zip_source_error(target.get()));
    }
    // The string is sized from the stat result and filled by a single read. A short or failed read
    // raises instead of returning a truncated archive.
    std::string bytes(static_cast<size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(target.get(), bytes.data(), stat.size);
    zip_source_close(target.get());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) failWrite("read back", zip_source_error(target.get()));
    return bytes;
}

std::optional<std::string> readEntry(std::string_view zipBytes, std::string_view entryName, uint64_t maxEntryBytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The buffer source does not copy zipBytes (freep 0), so the view must stay valid while the
    // archive is open, which lasts only for this call.
    Source source(zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &error));
    if (!source) throw FormatError(std::string("Invalid Quorvane backup: ") + zip_error_strerror(&error));
    Archive archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    if (!archive) {
        const std::string why = zip_error_strerror(&error);
        // The text is copied into why first, because zip_error_fini releases what error holds.
        zip_error_fini(&error);
        throw FormatError("Invalid Quorvane backup: the file is not a readable zip archive (" + why + ").");
    }
    source.release();  // the archive owns its source now

    const std::string name(entryName);
    // ZIP_FL_ENC_GUESS lets names stored in any encoding match. A missing entry returns nullopt,
    // and the caller decides what that means.
    const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0) return std::nullopt;

    const std::string tooLarge = "Invalid Quorvane backup: the backup JSON unpacks to more than " +
                                 std::to_string(maxEntryBytes) + " bytes.";
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The declared size is checked only when libzip marks it valid. Otherwise the read loop below
    // is the only bound.
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) && stat.size > maxEntryBytes) {
        throw FormatError(tooLarge);
    }
    File file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) throw FormatError("Backup JSON is empty.");
    // The declared size may lie: read in pieces and stop once the bound is passed.
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) throw FormatError("Backup JSON is empty.");
        if (n == 0) break;
        // Example with maxEntryBytes 100000: the first 65536-byte chunk fits. The second chunk
        // would bring the total to 131072, so the function throws before appending it, and memory
        // never holds more than the bound.
        if (content.size() + static_cast<uint64_t>(n) > maxEntryBytes) throw FormatError(tooLarge);
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

}  // namespace quorvane::backupzip
