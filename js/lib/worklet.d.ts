// tolvane/worklet registers the AudioWorklet processor 'tolvane-eq' when it
// is added with audioWorklet.addModule(); it exports nothing.
//
//   new AudioWorkletNode(context, 'tolvane-eq', {
//     channelCount: 2, channelCountMode: 'explicit', outputChannelCount: [2],
//     processorOptions: { channels: 2 },   // 1 or 2
//   })
//
// AudioParams (k-rate): lowFreq, highFreq, lowGain, midGain, highGain, order.
// The node's port receives { latency } (frames) whenever the order changes,
// and { error } with the reason before a processor that cannot run (3
// channels, a rate the equalizer cannot take) fails with 'processorerror';
// posting 'close' to it frees the processor's memory.
export {};
