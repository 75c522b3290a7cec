file(REMOVE_RECURSE
  "libcloud_s3.a"
)
