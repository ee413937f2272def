// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

struct heif_context;
struct heif_image_handle;

namespace tovix {

// A HEIC or HEIF file read by libheif, which Qt has no reader for: its
// container is read at once, its primary image decoded only when asked.
// The content must outlive the object. Every tile is decoded on the calling
// thread, since a run decodes many files side by side already.
class HeifPicture
{
public:
    // A file type box that libheif reads (HEVC or AV1 coded images).
    static bool recognises(const QByteArray &content);

    explicit HeifPicture(const QByteArray &content);
    ~HeifPicture();
    HeifPicture(const HeifPicture &) = delete;
    HeifPicture &operator=(const HeifPicture &) = delete;

    // A failure number when the container cannot be read (481), or libheif
    // met one of its own limits or ran out of memory (5003); 0 otherwise.
    int failure() const { return m_failure; }
    // The primary image's sides, as stored.
    QSize size() const;
    // The primary image, turned and mirrored as its properties say, in 8-bit
    // channels with its transparency. Null with `failure` set when it cannot
    // be decoded.
    QImage decode(int &failure) const;

private:
    heif_context *m_context = nullptr;
    heif_image_handle *m_primary = nullptr;
    int m_failure = 0;
};

} // namespace tovix
