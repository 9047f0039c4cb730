// Shared records, provider contracts, the state machine and measurements.
