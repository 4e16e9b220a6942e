#pragma once
// A list model of plain row records, shared between the server model and the window.
//
// Item supplies `static QHash<int, QByteArray> role_names()` and
// `QVariant role(int role) const`; roles start at Qt::UserRole + 1.
#include <QAbstractListModel>
#include <cstddef>
#include <utility>
#include <vector>

namespace tarvi_client::rooms {

template <typename Item> class RowListModel : public QAbstractListModel {
public:
  using QAbstractListModel::QAbstractListModel;

  std::size_t count() const { return rows_.size(); }
  const Item& row(std::size_t index) const { return rows_.at(index); }
  const std::vector<Item>& rows() const { return rows_; }

  // Rewrites one row and tells the views; callers that must not wake the views for an unchanged
  // row compare first.
  void set_row(std::size_t index, Item item) {
    rows_.at(index) = std::move(item);
    const QModelIndex at = this->index(static_cast<int>(index));
    emit dataChanged(at, at);
  }

  void append(Item item) { insert(rows_.size(), std::move(item)); }

  void insert(std::size_t index, Item item) {
    const int at = static_cast<int>(index);
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    endInsertRows();
  }

  void remove(std::size_t index) {
    const int at = static_cast<int>(index);
    beginRemoveRows({}, at, at);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    endRemoveRows();
  }

  // Swaps in a whole new list: the views are told that everything changed.
  void replace_all(std::vector<Item> items) {
    beginResetModel();
    rows_ = std::move(items);
    endResetModel();
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
      return {};
    return rows_[static_cast<std::size_t>(index.row())].role(role);
  }

  QHash<int, QByteArray> roleNames() const override { return Item::role_names(); }

private:
  std::vector<Item> rows_;
};

} // namespace tarvi_client::rooms
