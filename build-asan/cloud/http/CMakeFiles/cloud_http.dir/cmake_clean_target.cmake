file(REMOVE_RECURSE
  "libcloud_http.a"
)
