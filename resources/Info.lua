-- The toolkit manifest: evaluated by the host, which sets MAC_ENV first.
return {
  KxToolkitIdentifier = "com.kavro.kx.varnholt",
  KxExports = {
    KxQVLCatalogFile = "C:KxQVLCatalogFile_load",
    KxQVLCatalogFileUpgrade = "C:KxQVLCatalogFileUpgrade_load",
    KxQuorvelUpgrade = "C:KxQuorvelUpgrade_load",
    KxQuorvel = MAC_ENV and "KxQuorvelMac.lua" or "C:KxQuorvelNamespace_load",
    KxQuorvelPrivate = MAC_ENV and "C:KxQuorvelPrivateNamespace_load" or nil,
  },
  VERSION = { major = 6, minor = 5, revision = 0, build = 1067055 },
}
