// Part of the cloud layer.
