// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tovix {

// The selected pair side by side, each picture whole, scaled to fit its half,
// its caption under it.
class PairView : public QWidget
{
    Q_OBJECT
public:
    explicit PairView(QWidget *parent = nullptr);

    void setPicture(int side, const QImage &image, const QString &caption);
    void clear();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_images[2];
    QString m_captions[2];
};

} // namespace tovix
