// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/files/filesystem.h"

#include <utility>

namespace tovix {

// A descriptor owned by one object: closed once, through the FileSystem that
// opened it, when the owner lets go of it or goes. The run's folder, the
// mover's two folders and the swap's folder are each one of these, so no
// early return leaves one open.
class OwnedFd
{
public:
    explicit OwnedFd(FileSystem &fs, int fd = -1) : m_fs(&fs), m_fd(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    OwnedFd(OwnedFd &&other) noexcept : m_fs(other.m_fs), m_fd(std::exchange(other.m_fd, -1)) {}
    OwnedFd &operator=(OwnedFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fs = other.m_fs;
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Closes the one held, if any, and holds fd instead (-1: none).
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            m_fs->close(m_fd);
        m_fd = fd;
    }

private:
    FileSystem *m_fs;
    int m_fd = -1;
};

} // namespace tovix
