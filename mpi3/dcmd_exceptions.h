// The search tree of direct controller commands that the timeout table does not cover.
#pragma once

struct QX8_EXCEPTION_TREE_NODE;

namespace vh8
{

// Builds the balanced tree over the whole exception list; null when nothing could be allocated.
[[nodiscard]] QX8_EXCEPTION_TREE_NODE *buildExceptionTree() noexcept;
void freeExceptionTree(QX8_EXCEPTION_TREE_NODE *root) noexcept;

} // namespace vh8
