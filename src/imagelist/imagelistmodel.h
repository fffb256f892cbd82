#pragma once

// The entries of the image list: one full path per entry, in video order.
// Positions are 1-based; duplicates are allowed; nothing is sorted or checked.

#include <QAbstractListModel>
#include <QStringList>

namespace stillreel {

class ImageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ImageListModel(QObject* parent = nullptr);

    int Count() const { return int(m_entries.size()); }
    // Throws StatementError ("Subscript out of range") for a position outside 1..Count.
    QString ItemText(int position) const;
    void setItemText(int position, const QString& text);
    // Appends.
    void Add(const QString& text);
    // Inserts at position (1..Count+1); the entries from there on move down.
    void Add(const QString& text, int position);
    // Appends many entries in one batch (one model update, one repaint).
    void AddMany(const QStringList& texts);
    void Remove(int position);
    void Clear();
    // Exact, case-sensitive comparison.
    bool Contains(const QString& text) const;
    const QStringList& entries() const { return m_entries; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void setHeaderText(const QString& text);

private:
    void checkPosition(int position, int last) const;

    QStringList m_entries;
    QString m_header;
};

} // namespace stillreel
