#pragma once

// A file that takes the place of an existing one only once it is complete, the way both
// roads write the video. Until then it has no name at all where the file system allows
// (an unnamed file in the target's folder), else a name of its own pattern beside the target
// that is locked while its writer lives, so a later writer can tell a leftover of a run that
// died from a file still being written. What lies at the target's name, a symbolic link
// included, is replaced as it is, never written through. The data and then the folder are
// synced around the rename, so a power cut leaves either the old file or the new one whole.

#include "uniquefd.h"

#include <QFile>
#include <QString>
#include <memory>

namespace stillreel {

class OutputFile {
public:
    explicit OutputFile(QString target);
    ~OutputFile(); // an uncommitted file is thrown away
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Removes the leftovers of dead writers beside the target, then opens the new file.
    // False with errorText() when the folder takes no new file.
    bool open();
    // As open(), but always under a name, as where the file system refuses unnamed files.
    bool openNamed();

    QIODevice& device() { return m_file; }
    int handle() const { return m_fd.get(); }
    const QString& target() const { return m_target; }
    // The unfinished file's name on disk; empty while it has none.
    QString partialName() const { return m_partial; }

    // Sends the data to the disk and gives the file its own name beside the target.
    bool finish();
    // Puts the finished file in the target's place and syncs the folder; false with
    // errorText(), the target as it was, when that fails.
    bool replaceTarget();
    bool commit() { return finish() && replaceTarget(); }

    // Removes the unfinished file's name now. Safe while another thread still writes
    // through handle(): it writes into a file nobody can see, freed when it is closed.
    void discard();

    // What went wrong, naming the target: "cannot write /x/output.avi: Permission denied".
    QString errorText() const { return m_error; }
    // As errorText() after a failed write through device(), or empty when the device
    // reports no failure.
    QString writeErrorText() const;

private:
    bool openIn(bool unnamed);
    bool fail(const QString& verb, int error);

    QString m_target;
    QString m_partial;
    QString m_error;
    UniqueFd m_fd;
    QFile m_file; // over m_fd, which it does not close
};

// The pattern of the names unfinished files get beside target: target + ".XXXXXX.part".
bool isPartialNameOf(const QString& fileName, const QString& target);

// Removes the unfinished files beside target whose writer is gone: files of the pattern,
// owned by this user, that nobody holds locked. Returns how many went.
int removeLeftovers(const QString& target);

} // namespace stillreel
