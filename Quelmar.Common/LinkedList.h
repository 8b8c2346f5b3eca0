/*
 * Keeps a doubly linked list in which every node records the list it belongs to. Insertion next to
 * a node and removal check that record before they touch a link, so a null, detached or foreign
 * node throws and changes nothing. Adding at an end reuses the insertion beside the end node,
 * except in an empty list, which has none. Links, ends and count change together without a lock,
 * so threads sharing a list must synchronise themselves.
 */
#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"

#include <cstddef>
#include <iterator>

namespace Quelmar::Common
{

template <typename T> class LinkedList;

// A node of a LinkedList: a stable handle that passes keep while they insert
// and remove around it. Nodes live in the translation's arena, so a handle
// stays valid (detached, with no list) after its removal.
template <typename T> class LinkedListNode
{
public:
    explicit LinkedListNode(T value) : Value(value) {}

    T Value;

    LinkedListNode* Next() const { return next_; }
    LinkedListNode* Previous() const { return previous_; }
    LinkedList<T>* List() const { return list_; }

private:
    friend class LinkedList<T>;
    LinkedListNode* next_ = nullptr;
    LinkedListNode* previous_ = nullptr;
    LinkedList<T>* list_ = nullptr;
};

// Doubly linked list with stable node handles. New nodes are allocated in
// the current arena (see ArenaScope).
template <typename T> class LinkedList
{
public:
    using Node = LinkedListNode<T>;

    LinkedList() = default;
    // Nodes point back to their list by address, so a copied list would hold nodes that name
    // another list as their owner.
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

    Node* First() const { return first_; }
    Node* Last() const { return last_; }
    std::size_t Count() const { return count_; }

    Node* AddFirst(T value) { return first_ ? AddBefore(first_, value) : AddToEmpty(value); }
    Node* AddLast(T value) { return last_ ? AddAfter(last_, value) : AddToEmpty(value); }

    Node* AddBefore(Node* node, T value)
    {
        CheckOwned(node);
        // Made before any link changes: if the allocation throws, the list is still as it was.
        Node* added = Arena::RequireCurrent().New<Node>(value);
        added->list_ = this;
        added->next_ = node;
        added->previous_ = node->previous_;
        if (node->previous_)
        {
            node->previous_->next_ = added;
        }
        else
        {
            first_ = added;
        }
        // Comes after the old previous_ has been read: putting B before C in A, C needs A to set
        // both B's link back and A's link forward.
        node->previous_ = added;
        count_++;
        return added;
    }

    Node* AddAfter(Node* node, T value)
    {
        CheckOwned(node);
        Node* added = Arena::RequireCurrent().New<Node>(value);
        added->list_ = this;
        added->previous_ = node;
        added->next_ = node->next_;
        if (node->next_)
        {
            node->next_->previous_ = added;
        }
        else
        {
            last_ = added;
        }
        node->next_ = added;
        count_++;
        return added;
    }

    void Remove(Node* node)
    {
        CheckOwned(node);
        (node->previous_ ? node->previous_->next_ : first_) = node->next_;
        (node->next_ ? node->next_->previous_ : last_) = node->previous_;
        // The links are gone after this, so a walk that removes nodes must read Next() first; an
        // iterator left on the removed node would step straight to the end.
        node->next_ = node->previous_ = nullptr;
        node->list_ = nullptr;
        count_--;
    }

    // The first node holding the value, or null.
    Node* Find(const T& value) const
    {
        for (Node* node = first_; node; node = node->next_)
        {
            if (node->Value == value)
            {
                return node;
            }
        }
        return nullptr;
    }

    void Clear()
    {
        // Detaches node by node, so that handles kept elsewhere report no list and are refused by
        // later calls.
        while (first_)
        {
            Remove(first_);
        }
    }

    class Iterator
    {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = T&;
        using pointer = T*;
        using iterator_category = std::forward_iterator_tag;

        Iterator() = default;
        explicit Iterator(Node* node) : node_(node) {}
        T& operator*() const { return node_->Value; }
        Iterator& operator++()
        {
            node_ = node_->Next();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator&) const = default;

    private:
        Node* node_ = nullptr;
    };

    Iterator begin() const { return Iterator(first_); }
    Iterator end() const { return Iterator(nullptr); }

private:
    Node* AddToEmpty(T value)
    {
        // The new node's null links are already right for a sole node, which is both first and
        // last.
        Node* added = Arena::RequireCurrent().New<Node>(value);
        added->list_ = this;
        first_ = last_ = added;
        count_ = 1;
        return added;
    }

    void CheckOwned(Node* node) const
    {
        if (!node || node->list_ != this)
        {
            throw InvalidOperationException("The linked list node does not belong to this list.");
        }
    }

    // Both ends are null or both are set, so testing either one tells whether the list is empty.
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    std::size_t count_ = 0;
};

} // namespace Quelmar::Common
