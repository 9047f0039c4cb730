// Ports for platform services and their Linux backends live in this library.
