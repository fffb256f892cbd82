#pragma once

// ListView1: the image list control, a one-column report view over ImageListModel.

#include "imagelistmodel.h"

#include <QTreeView>

namespace stillreel {

class ImageListView : public QTreeView {
    Q_OBJECT
public:
    explicit ImageListView(QWidget* parent = nullptr);

    ImageListModel& model() const { return *m_model; }

    int Count() const { return m_model->Count(); }
    QString ItemText(int position) const { return m_model->ItemText(position); }
    void setItemText(int position, const QString& text) { m_model->setItemText(position, text); }
    void Add(const QString& text) { m_model->Add(text); }
    void Add(const QString& text, int position) { m_model->Add(text, position); }
    void Remove(int position) { m_model->Remove(position); }
    void Clear() { m_model->Clear(); }
    bool Contains(const QString& text) const { return m_model->Contains(text); }

    // Position of the selected entry; throws StatementError when none is selected.
    int SelectedIndex() const;
    bool hasSelection() const;
    void Select(int position);
    // Position of the entry under point (viewport coordinates), 0 for none.
    int HitTest(const QPoint& point) const;
    void EnsureVisible(int position);
    // Scrolls by exactly rows entries (negative: up), stopping at either end.
    void ScrollRows(int rows);
    void SetFocus();

private:
    ImageListModel* m_model;
};

} // namespace stillreel
