// Chained hash table with prime bucket counts; nodes come from an
// ElementPool. Text keys are copied on insertion and freed on removal.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/array.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

namespace vex {

// The first prime in the table of largest primes below each power of two
// (2^5 .. 2^32) that is not below n.
uint32_t HashPrimeAtLeast(uint32_t n);

// The primary template is only declared, so a HashMap over a key type without a specialization
// does not compile. A specialization supplies Hash, Equal, Copy and Dispose, and keys that compare
// equal must hash alike.
template <class K>
struct HashKeyTraits;

template <>
struct HashKeyTraits<const char*> {
    static uint32_t Hash(const char* key) {
        uint32_t h = 0;
        // Going through int8_t makes bytes above 127 count as negative whether or not plain char
        // is signed, so the hash does not depend on the platform. The sum wraps modulo 2^32; "ab"
        // gives 97 * 33 + 98 = 3299.
        for (const char* p = key; *p; ++p) h = h * 33u + static_cast<uint32_t>(static_cast<int8_t>(*p));
        return h;
    }
    static bool Equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
    static const char* Copy(const char* key) {
        size_t n = std::strlen(key) + 1;
        char* copy = static_cast<char*>(Alloc(n));
        std::memcpy(copy, key, n);
        return copy;
    }
    static void Dispose(const char* key) { Free(const_cast<char*>(key)); }
};

template <>
struct HashKeyTraits<uint32_t> {
    static uint32_t Hash(uint32_t key) { return key; }
    static bool Equal(uint32_t a, uint32_t b) { return a == b; }
    static uint32_t Copy(uint32_t key) { return key; }
    static void Dispose(uint32_t) {}
};

template <>
struct HashKeyTraits<uint64_t> {
    // The shifts fold high bits into the 32 that survive the cast. Without them 2^32 would hash to
    // 0 like key 0; with them it gives 2^32 >> 29 = 8.
    static uint32_t Hash(uint64_t key) { return static_cast<uint32_t>(key ^ (key >> 29) ^ (key >> 47)); }
    static bool Equal(uint64_t a, uint64_t b) { return a == b; }
    static uint64_t Copy(uint64_t key) { return key; }
    static void Dispose(uint64_t) {}
};

// Each bucket heads a singly linked chain, and a key occurs at most once because Insert looks it
// up first.
template <class K, class V>
class HashMap {
    using Traits = HashKeyTraits<K>;

public:
    struct Node {
        K key;
        V value;
        Node* next;
    };
    static constexpr int32_t kNodesPerBlock = 32;

    // The default size of 0 selects 31 buckets, the smallest prime in the table, so BucketOf has a
    // nonzero divisor from the start.
    explicit HashMap(uint32_t desiredSize = 0) : pool_(sizeof(Node), kNodesPerBlock), count_(0), autoGrow_(true) {
        SetBuckets(HashPrimeAtLeast(desiredSize));
    }
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;
    // The pool frees its blocks without looking inside them, so values and copied keys have to be
    // disposed of before it goes.
    ~HashMap() { Clear(); }

    // Returns true when a new entry was made, false when a value was replaced.
    bool Insert(K key, const V& value) {
        // The load limit is two nodes per bucket: with 31 buckets and 62 nodes, the next call sees
        // 63 > 62 and grows to 127. The test comes before the lookup, so a call that only replaces
        // a value can also grow the table.
        if (autoGrow_ && static_cast<uint32_t>(count_) + 1 > 2 * bucketCount())
            Rehash(static_cast<uint32_t>(count_) + 1);
        if (Node* node = Find(key)) {
            node->value = value;
            return false;
        }
        Node* node = static_cast<Node*>(pool_.Allocate());
        // The node is still raw memory here, so when copying the key fails it goes straight back
        // to the pool without DisposeNode.
        try {
            node->key = Traits::Copy(key);
        } catch (...) {
            pool_.Release(node);
            throw;
        }
        new (&node->value) V(value);
        Node*& head = buckets_[BucketOf(key)];
        node->next = head;
        head = node;
        ++count_;
        return true;
    }

    // The returned node stays at its address through a Rehash, which relinks nodes without moving
    // them, and is valid until it is removed or cleared.
    Node* Find(K key) const {
        for (Node* n = buckets_[BucketOf(key)]; n; n = n->next)
            if (Traits::Equal(n->key, key)) return n;
        return nullptr;
    }

    bool Remove(K key) {
        // link addresses the pointer that leads to n, either the bucket head or the previous
        // node's next, so unlinking needs no special case for the first node.
        Node** link = &buckets_[BucketOf(key)];
        for (Node* n = *link; n; link = &n->next, n = n->next) {
            if (Traits::Equal(n->key, key)) {
                *link = n->next;
                DisposeNode(n);
                --count_;
                return true;
            }
        }
        return false;
    }

    // Removes every node; the buckets stay allocated.
    void Clear() {
        for (int32_t b = 0; b < buckets_.count(); ++b) {
            Node* n = buckets_[b];
            while (n) {
                // The link must be read first, because DisposeNode hands the node's memory back to
                // the pool.
                Node* next = n->next;
                DisposeNode(n);
                n = next;
            }
            buckets_[b] = nullptr;
        }
        count_ = 0;
    }

    // Can shrink the table as well as grow it; Rehash(0) goes back to 31 buckets. The order within
    // a chain may change.
    void Rehash(uint32_t n) {
        uint32_t newCount = HashPrimeAtLeast(n);
        if (newCount == bucketCount()) return;
        // The nodes are strung onto one temporary list because SetBuckets discards the old bucket
        // array.
        Node* all = nullptr;
        for (int32_t b = 0; b < buckets_.count(); ++b) {
            for (Node* node = buckets_[b]; node;) {
                Node* next = node->next;
                node->next = all;
                all = node;
                node = next;
            }
        }
        SetBuckets(newCount);
        while (all) {
            Node* next = all->next;
            Node*& head = buckets_[BucketOf(all->key)];
            all->next = head;
            head = all;
            all = next;
        }
    }

    template <class F>
    void ForEach(F&& visit) const {
        // The visit follows bucket order, not insertion order. The visitor must not remove the
        // node it is given, since its next link is read afterwards.
        for (int32_t b = 0; b < buckets_.count(); ++b)
            for (Node* n = buckets_[b]; n; n = n->next) visit(n->key, n->value);
    }

    int32_t count() const { return count_; }
    uint32_t bucketCount() const { return static_cast<uint32_t>(buckets_.count()); }
    bool autoGrow() const { return autoGrow_; }
    void SetAutoGrow(bool on) { autoGrow_ = on; }

private:
    uint32_t BucketOf(K key) const { return Traits::Hash(key) % bucketCount(); }

    // Drops the old array without disposing of nodes, so callers must have taken them out first.
    void SetBuckets(uint32_t n) {
        // Array counts are 32-bit signed; the largest table prime that fits is 2^31 - 1.
        int32_t buckets = n > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
        buckets_.Release();
        buckets_.SetCount(buckets);
        std::memset(buckets_.data(), 0, sizeof(Node*) * static_cast<size_t>(buckets));
    }

    void DisposeNode(Node* n) {
        // The release comes last because the pool writes its free-list link over the start of the
        // node.
        n->value.~V();
        Traits::Dispose(n->key);
        pool_.Release(n);
    }

    ElementPool pool_;
    int32_t count_;
    bool autoGrow_;
    Array<Node*> buckets_;
};

} // namespace vex
