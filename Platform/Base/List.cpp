// Doubly linked lists with a head that links to itself when empty.
#include "Platform/Base/Base.h"

LIST_ENTRY *InitializeListHead(IN OUT LIST_ENTRY *ListHead) {
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink = ListHead;
  return ListHead;
}

LIST_ENTRY *InsertTailList(IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry) {
  // The entry is complete before the old last entry points at it: a walk that
  // runs between two of these steps (the notify poll) never follows a stale
  // link.
  LIST_ENTRY *Last = ListHead->BackLink;
  Entry->ForwardLink = ListHead;
  Entry->BackLink = Last;
  Last->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_ENTRY *GetFirstNode(IN CONST LIST_ENTRY *List) {
  return List->ForwardLink;
}

LIST_ENTRY *GetNextNode(IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node) {
  return Node->ForwardLink;
}

BOOLEAN IsNull(IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node) {
  return Node == List ? TRUE : FALSE;
}

BOOLEAN IsListEmpty(IN CONST LIST_ENTRY *ListHead) {
  return ListHead->ForwardLink == ListHead ? TRUE : FALSE;
}
