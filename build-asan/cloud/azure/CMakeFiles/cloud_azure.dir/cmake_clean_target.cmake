file(REMOVE_RECURSE
  "libcloud_azure.a"
)
