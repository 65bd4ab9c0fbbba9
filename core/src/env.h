// The environment record and the internal hooks through which start-up and shut-down reach the
// plug-in registry, devices, models and aspects.
#ifndef PELORA_CORE_ENV_H
#define PELORA_CORE_ENV_H

#include <stddef.h>

#include "pelora/pelora_env.h"
#include "platform.h"

struct pelora_dev_hdl_t;

namespace pelora::core {

// Intrusive doubly linked list; the sentinel of an empty list points to itself.
struct ListLink {
  ListLink *next;
  ListLink *prev;
};

inline void list_init(ListLink *sentinel) { sentinel->next = sentinel->prev = sentinel; }
inline bool list_empty(const ListLink *sentinel) { return sentinel->next == sentinel; }
inline void list_append(ListLink *sentinel, ListLink *node) {
  node->prev = sentinel->prev;
  node->next = sentinel;
  sentinel->prev->next = node;
  sentinel->prev = node;
}
inline void list_unlink(ListLink *node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node->prev = node;
}

constexpr size_t kProductNameSize = 128;

}  // namespace pelora::core

// Begins with the product name, so a pointer to the record is also a pointer to the name.
struct pelora_env_t {
  char product_name[pelora::core::kProductNameSize];
  pelora_dev_hdl_t *host_binding;
  pelora::platform::ThreadId primary_thread;
  pelora::platform::Mutex mutex;
  pelora::platform::ThreadKey thread_key;
  pelora::core::ListLink plugins;
  pelora::core::ListLink models;
};

namespace pelora::core {

// NULL while no environment exists.
pelora_env_t *env();

// Whole-file reader. *size carries the caller's capacity in and the bytes read out. With no buffer
// address it only reports the length. Returns PELORA_OK, -3, -7 (also for what is not a regular
// file) or -8 (empty, or 2 GiB and more: not logged, *refusal receives the cause when given).
int read_whole_file(const char *path, void **buffer, size_t *size,
                    const char **refusal = nullptr);

// Hooks of start-up and shut-down, each implemented by the component it belongs to.
pelora_dev_hdl_t *binding_alloc();            // a zeroed binding as the core keeps them
void thread_binding_release(void *binding);   // thread-key destructor
int host_device_setup(pelora_env_t *e);        // register the host record and bind the host binding
void host_binding_release(pelora_env_t *e);    // unbind and free the host binding
void thread_binding_release_own(pelora_env_t *e);  // the calling thread's own binding, if any
void plugins_unload_non_devices(pelora_env_t *e);  // last registered first
void plugins_unload_all(pelora_env_t *e);          // last registered first, host last
void models_unregister_all(pelora_env_t *e);
void aspects_install();
void aspects_terminate();

}  // namespace pelora::core

#endif
