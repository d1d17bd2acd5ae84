import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { setupLocalisation } from './lib/i18n/setup';

setupLocalisation();

mount(App, { target: document.getElementById('app')! });
